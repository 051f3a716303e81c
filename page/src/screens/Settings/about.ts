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
