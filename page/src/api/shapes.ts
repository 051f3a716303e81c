// The shapes of the back end's answers, as far as the page reads them (checked as shell/shapes.ts says).
import { isNumber, isRecord, isText, orNull, type Shape } from '../shell/shapes';

export const isFlag: Shape = (v) => typeof v === 'boolean';
export const isList: Shape = (v) => Array.isArray(v);
export const isCount: Shape = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;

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
