// Pure helpers of the about tab.

// The avatar's letter: brackets removed, trimmed, the first character in upper case; "?" for nothing.
export function memberInitial(pseudo: string): string {
  const rest = pseudo.replace(/[[\]]/g, '').trim();
  const first = [...rest][0];
  return first === undefined ? '?' : first.toUpperCase();
}

// The role chips of a member's role text, in order.
export function splitRoles(role: string): string[] {
  return role
    .split(',')
    .map((r) => r.trim())
    .filter((r) => r !== '');
}

type Entry = Record<string, unknown>;

// The entries of a document list that are records; anything else (null, a text, a list) is skipped, so
// odd content never breaks the tab.
export function records<T = Entry>(value: unknown): T[] {
  if (!Array.isArray(value)) return [];
  return value.filter((v) => typeof v === 'object' && v !== null && !Array.isArray(v)) as T[];
}

// A plain text of the credits: texts and numbers as they are, anything else as nothing.
export function plainText(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

// A list of names, without the entries that are not plain texts.
export function nameList(value: unknown): string[] {
  return Array.isArray(value) ? value.map(plainText).filter((name) => name !== '') : [];
}

// The name of the system the launcher runs on, from what the webview reports ("Win32", "Linux x86_64").
export function platformName(reported: string): string {
  if (/^win/i.test(reported) || /windows/i.test(reported)) return 'Windows';
  if (/linux/i.test(reported)) return 'Linux';
  if (/^mac/i.test(reported)) return 'macOS';
  return reported.trim() === '' ? '—' : reported.trim();
}

export function runningPlatform(): string {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return platformName(nav.userAgentData?.platform || nav.platform || '');
}
