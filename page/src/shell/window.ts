// Operations on the launcher's own window, on the catalogue's window commands.
import type { MonitorInfo, PluginCommands } from './plugins';

export type { MonitorInfo };

export function windowOps(plugins: PluginCommands) {
  const done = () => undefined;
  return {
    title: () => plugins.window_title(),
    setTitle: (value: string) => plugins.window_set_title(value).then(done),
    minimize: () => plugins.window_minimize().then(done),
    close: () => plugins.window_close().then(done),
    startDragging: () => plugins.window_start_dragging().then(done),
    currentMonitor: () => plugins.window_current_monitor(),
  };
}
export type WindowOps = ReturnType<typeof windowOps>;
