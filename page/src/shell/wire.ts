// Frames exchanged with the native shell, and how a reply becomes the outcome of a call.

export type Args = Record<string, unknown>;

export interface CallFrame {
  id: number;
  cmd: string;
  args: Args;
}

export interface EventFrame {
  event: string;
  payload: unknown;
}

// What a rejected call hands its caller: the launcher's error record as the back end sent it, or the
// shell's own plain text (argument errors, "not found", ACL refusals, transport failures).
export type ShellError = AppError | string;

export interface AppError {
  kind: string;
  message: string;
  status?: number;
  code?: string;
}

export type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Checks one reply frame against the call it answers. A frame that is not a reply to this call is a
// shell fault; it fails the call with a text instead of resolving it with garbage.
export function readReply(reply: unknown, id: number): Outcome {
  if (!isObject(reply) || typeof reply.ok !== 'boolean') {
    return { ok: false, error: 'The shell sent a malformed reply' };
  }
  if (reply.id !== id) {
    return { ok: false, error: 'The shell answered another call' };
  }
  if (reply.ok) return { ok: true, value: reply.value === undefined ? null : reply.value };
  if (!('error' in reply)) return { ok: false, error: 'The shell sent a malformed reply' };
  return { ok: false, error: reply.error };
}

export function readEvent(frame: unknown): EventFrame | null {
  if (!isObject(frame) || typeof frame.event !== 'string') return null;
  return { event: frame.event, payload: frame.payload === undefined ? null : frame.payload };
}

export function isAppError(e: unknown): e is AppError {
  return isObject(e) && typeof e.kind === 'string' && typeof e.message === 'string';
}

// A transport failure (a socket error, a rejected message-handler promise) as the plain text that a
// caller receives in place of a reply.
export function transportErrorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
