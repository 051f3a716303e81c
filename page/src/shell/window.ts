// Operations on the launcher's own window.
import { invoke } from './core';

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

export const appWindow = {
  title: () => invoke<string>('plugin:window|title'),
  setTitle: (value: string) => invoke<null>('plugin:window|set_title', { value }).then(() => undefined),
  minimize: () => invoke<null>('plugin:window|minimize').then(() => undefined),
  close: () => invoke<null>('plugin:window|close').then(() => undefined),
  startDragging: () => invoke<null>('plugin:window|start_dragging').then(() => undefined),
  currentMonitor: () => invoke<MonitorInfo | null>('plugin:window|current_monitor'),
};
