// Mounts the page's tree in one synchronous render. Its start-up effects then run as that first
// commit ends, in their usual order, so the first commands leave at once; scheduled the default way,
// they would wait behind the webview's first drawing of the stage (100-150 ms of software paint).
import { StrictMode, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';

export function mountPage(container: HTMLElement, page: ReactNode): Root {
  const root = createRoot(container);
  flushSync(() => root.render(<StrictMode>{page}</StrictMode>));
  return root;
}
