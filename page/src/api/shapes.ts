// The shapes of the back end's answers, as far as the page reads them. An answer of another shape is a
// failure of its command (see commands.ts), so each caller's failure path logs it and keeps the state
// it has without that answer.
export type Shape = (value: unknown) => boolean;

export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
export const isText: Shape = (v) => typeof v === 'string';
export const isFlag: Shape = (v) => typeof v === 'boolean';
export const isList: Shape = (v) => Array.isArray(v);
export const isCount: Shape = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const isNumber = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
const orNull =
  (shape: Shape): Shape =>
  (v) =>
    v === null || shape(v);

export const isContentResponse: Shape = (v) => isRecord(v) && isFlag(v.not_modified);

export const isControlsResponse: Shape = (v) =>
  isRecord(v) &&
  isList(v.actions) &&
  isList(v.pad_actions) &&
  isRecord(v.game) &&
  isRecord(v.custom) &&
  isRecord(v.custom.keyboard) &&
  isRecord(v.custom.gamepad);

export const isInstallDirInfo: Shape = (v) => isRecord(v) && isText(v.path) && isList(v.installed_envs);

export const isGameOptions: Shape = (v) => isRecord(v) && orNull(isText)(v.language) && orNull(isNumber)(v.scale);

export const isGpuInfo: Shape = (v) => isRecord(v) && orNull(isText)(v.dedicated) && isList(v.adapters);

export const isGameNotes: Shape = (v) => isRecord(v) && 'notes' in v && orNull(isText)(v.published_at);

export const isInstallInfo: Shape = (v) => isRecord(v) && isFlag(v.installed);

export const isUpdateCheck: Shape = (v) => isRecord(v) && isText(v.version) && isText(v.url) && isFlag(v.is_different);

const isSize = (v: unknown) => isRecord(v) && isNumber(v.width) && isNumber(v.height);
// None when the window is on no monitor the shell knows.
export const isMonitor: Shape = orNull((v) => isRecord(v) && isSize(v.size));

export const isUpdateRecord: Shape = orNull((v) => isRecord(v) && isNumber(v.rid) && isText(v.version));

// The failure a misshapen answer becomes: it names the command, in the form of the back end's own.
export function misshapen(cmd: string): { kind: 'invalid_answer'; message: string } {
  return { kind: 'invalid_answer', message: `${cmd} answered a value of the wrong shape` };
}
