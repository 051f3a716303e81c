// Operations on the launcher's own window.
import { invoke, type Invoke } from './core';

export interface Size {
  width: number;
  height: number;
}
export interface Position {
  x: number;
  y: number;
}
// Physical pixels, as the shell reports them.
export interface MonitorInfo {
  name: string | null;
  size: Size;
  position: Position;
  workArea: { size: Size; position: Position };
  scaleFactor: number;
}

export function windowOps(call: Invoke) {
  return {
    title: () => call<string>('plugin:window|title'),
    setTitle: (value: string) => call<null>('plugin:window|set_title', { value }).then(() => undefined),
    minimize: () => call<null>('plugin:window|minimize').then(() => undefined),
    close: () => call<null>('plugin:window|close').then(() => undefined),
    startDragging: () => call<null>('plugin:window|start_dragging').then(() => undefined),
    currentMonitor: () => call<MonitorInfo | null>('plugin:window|current_monitor'),
  };
}
export type WindowOps = ReturnType<typeof windowOps>;

export const appWindow: WindowOps = windowOps(invoke);
