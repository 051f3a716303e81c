// What the home panel shows, derived from the launcher record and the multi-instance setting.
import type { LauncherSnapshot } from './launcherStore';

export type DeriveInput = Pick<
  LauncherSnapshot,
  'state' | 'installed' | 'localVersion' | 'updateInfo' | 'updateStatus' | 'isGameRunning' | 'isOnline'
> & { multiInstance: boolean };

// The back end's "is_different" answers the version the check was asked with, which is not the
// installed one after a repair's check against "0.0.0" or just after a download: an offer of the
// version already installed is no update.
export function updateAvailable(s: Pick<DeriveInput, 'state' | 'installed' | 'localVersion' | 'updateInfo'>): boolean {
  return (
    s.state === 'ready' && s.installed && s.updateInfo?.is_different === true && s.updateInfo.version !== s.localVersion
  );
}

export interface MainAction {
  label: string;
  disabled: boolean;
}

export function mainAction(s: DeriveInput): MainAction {
  const on = (label: string): MainAction => ({ label, disabled: false });
  switch (s.state) {
    case 'ready':
      if (updateAvailable(s) && !s.isGameRunning) return on('home.action.update');
      if (s.isGameRunning && !s.multiInstance) return on('home.action.running');
      return on('home.action.play');
    case 'idle':
      if (s.updateInfo) return on('home.action.idle');
      if (s.updateStatus === 'checking') return { label: 'home.action.checking', disabled: true };
      if (s.isOnline === false) return on('home.action.offline');
      if (s.updateStatus === 'no_version') return on('home.status.no_version');
      return on('home.action.retry');
    default:
      return { label: 'home.action.checking', disabled: true };
  }
}

export type ButtonKind = 'primary' | 'secondary' | 'danger' | 'plain';
export type ButtonRole = 'cancel' | 'action' | 'update';

export interface ActionButton {
  role: ButtonRole;
  label: string;
  kind: ButtonKind;
  disabled: boolean;
}

// The buttons of the action area, left to right.
export function actionButtons(s: DeriveInput & { progress: number }): ActionButton[] {
  if (s.state === 'downloading')
    return [
      { role: 'cancel', label: 'home.action.cancel', kind: 'secondary', disabled: s.progress >= 99 },
      { role: 'action', label: 'home.action.play', kind: 'plain', disabled: true },
    ];
  if (s.state === 'ready' && s.isGameRunning && !s.multiInstance)
    return [{ role: 'action', label: 'home.action.running', kind: 'danger', disabled: false }];
  if (s.state === 'ready' && updateAvailable(s) && !s.isGameRunning)
    return [{ role: 'update', label: 'home.action.update', kind: 'primary', disabled: false }];
  const main = mainAction(s);
  return [{ role: 'action', label: main.label, kind: 'primary', disabled: main.disabled }];
}

export type Tone = 'muted' | 'warn' | 'ok';
export type ValueLine = 'change' | 'installed' | 'none';

export interface StatusRow {
  label: string;
  tone: Tone;
  value: ValueLine;
}

export function statusRow(s: DeriveInput): StatusRow {
  const row = (label: string, tone: Tone, value: ValueLine): StatusRow => ({ label, tone, value });
  switch (s.state) {
    case 'downloading':
      return row('home.status.downloading', 'warn', 'change');
    case 'ready': {
      if (s.isGameRunning) return row('home.status.running', 'ok', 'installed');
      if (updateAvailable(s)) {
        const both = s.installed && s.localVersion !== null && Boolean(s.updateInfo?.version);
        return row('home.status.update_available', 'warn', both ? 'change' : 'installed');
      }
      if (s.isOnline === false) return row('home.status.offline', 'muted', 'installed');
      if (s.updateStatus === 'error') return row('home.status.server_unavailable', 'muted', 'installed');
      if (s.updateStatus === 'no_version') return row('home.status.no_version', 'muted', 'installed');
      if (s.updateStatus === 'checking') return row('home.status.checking', 'muted', 'installed');
      return row('home.status.up_to_date', 'ok', 'installed');
    }
    case 'idle':
      return row('home.status.not_installed', 'muted', 'none');
    default:
      return row('home.status.checking', 'muted', 'none');
  }
}

export interface VersionChange {
  from: string | null;
  to: string | null;
  sizeMb: number | null; // whole MiB, null when it rounds to 0
}

export function versionChange(s: Pick<DeriveInput, 'installed' | 'localVersion' | 'updateInfo'>): VersionChange {
  const from = s.installed && s.localVersion ? s.localVersion : null;
  const to = s.updateInfo?.version ? s.updateInfo.version : null;
  const size = Math.round(Number(s.updateInfo?.size_mb) || 0);
  return { from, to, sizeMb: size !== 0 ? size : null };
}
