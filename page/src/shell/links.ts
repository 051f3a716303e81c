// Links that ask for a new window (or are clicked with Ctrl or Shift) leave the launcher: the system's
// handler opens them. Every other click keeps its normal behaviour.
import type { PluginCommands } from './plugins';

const OPENED_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

// The nearest link element along the click's path.
function nearestLink(event: MouseEvent): HTMLAnchorElement | null {
  for (const node of event.composedPath()) {
    if (node instanceof Element && node.localName === 'a') return node as HTMLAnchorElement;
  }
  return null;
}

// The address the opener takes for this click, or null when the click is left to the page.
export function externalLinkTarget(event: MouseEvent): string | null {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return null;
  const link = nearestLink(event);
  if (!link || !link.hasAttribute('href') || !link.href) return null;
  if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return null;
  let scheme: string;
  try {
    scheme = new URL(link.href).protocol;
  } catch {
    return null;
  }
  return OPENED_SCHEMES.has(scheme) ? link.href : null;
}

// Listens on the window in the bubbling phase, so that the page's own handlers (React's sit on the
// root element) have run and may have cancelled the click first.
export function installLinkInterception(plugins: PluginCommands, target: Window = window): () => void {
  const onClick = (event: MouseEvent) => {
    const url = externalLinkTarget(event);
    if (url === null) return;
    event.preventDefault();
    plugins.opener_open_url(url).catch((e) => console.error('Open link failed', e));
  };
  target.addEventListener('click', onClick);
  return () => target.removeEventListener('click', onClick);
}
