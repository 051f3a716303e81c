import { describe, expect, it } from 'vitest';
import { actionButtons, mainAction, statusRow, versionChange, type DeriveInput } from '../../src/launcher/derive';
import type { UpdateCheck } from '../../src/api/types';

const offer = (over: Partial<UpdateCheck> = {}): UpdateCheck => ({
  version: '1.3.0',
  update_type: 'full',
  url: '/files/game.zip',
  size_mb: 811.6,
  sha256: null,
  is_different: true,
  up_to_date: false,
  has_notes: false,
  ...over,
});
const current = offer({ version: '1.2.0', is_different: false, up_to_date: true, url: '', size_mb: 0 });

const base: DeriveInput & { progress: number } = {
  state: 'ready',
  installed: true,
  localVersion: '1.2.0',
  updateInfo: current,
  updateStatus: 'ok',
  isGameRunning: false,
  isOnline: true,
  multiInstance: false,
  progress: 0,
};

interface Row {
  name: string;
  over: Partial<typeof base>;
  label: string;
  disabled: boolean;
  buttons: string[]; // label/kind/disabled of each button
  status: string;
  tone: string;
  value: string;
}

const rows: Row[] = [
  {
    name: 'checking',
    over: { state: 'checking', installed: false, localVersion: null, updateInfo: null, updateStatus: 'checking' },
    label: 'home.action.checking',
    disabled: true,
    buttons: ['home.action.checking/primary/off'],
    status: 'home.status.checking',
    tone: 'muted',
    value: 'none',
  },
  {
    name: 'not installed, offer known',
    over: { state: 'idle', installed: false, localVersion: null, updateInfo: offer() },
    label: 'home.action.idle',
    disabled: false,
    buttons: ['home.action.idle/primary/on'],
    status: 'home.status.not_installed',
    tone: 'muted',
    value: 'none',
  },
  {
    name: 'not installed, checking',
    over: { state: 'idle', installed: false, updateInfo: null, updateStatus: 'checking' },
    label: 'home.action.checking',
    disabled: true,
    buttons: ['home.action.checking/primary/off'],
    status: 'home.status.not_installed',
    tone: 'muted',
    value: 'none',
  },
  {
    name: 'not installed, offline',
    over: { state: 'idle', installed: false, updateInfo: null, updateStatus: 'error', isOnline: false },
    label: 'home.action.offline',
    disabled: false,
    buttons: ['home.action.offline/primary/on'],
    status: 'home.status.not_installed',
    tone: 'muted',
    value: 'none',
  },
  {
    name: 'not installed, no version',
    over: { state: 'idle', installed: false, updateInfo: null, updateStatus: 'no_version' },
    label: 'home.status.no_version',
    disabled: false,
    buttons: ['home.status.no_version/primary/on'],
    status: 'home.status.not_installed',
    tone: 'muted',
    value: 'none',
  },
  {
    name: 'not installed, error before any connection result',
    over: { state: 'idle', installed: false, updateInfo: null, updateStatus: 'error', isOnline: null },
    label: 'home.action.retry',
    disabled: false,
    buttons: ['home.action.retry/primary/on'],
    status: 'home.status.not_installed',
    tone: 'muted',
    value: 'none',
  },
  {
    name: 'up to date',
    over: {},
    label: 'home.action.play',
    disabled: false,
    buttons: ['home.action.play/primary/on'],
    status: 'home.status.up_to_date',
    tone: 'ok',
    value: 'installed',
  },
  {
    name: "an offer of the installed version (a repair's check, or just after a download)",
    over: { updateInfo: offer({ version: '1.2.0' }) },
    label: 'home.action.play',
    disabled: false,
    buttons: ['home.action.play/primary/on'],
    status: 'home.status.up_to_date',
    tone: 'ok',
    value: 'installed',
  },
  {
    name: 'update offered',
    over: { updateInfo: offer() },
    label: 'home.action.update',
    disabled: false,
    buttons: ['home.action.update/primary/on'],
    status: 'home.status.update_available',
    tone: 'warn',
    value: 'change',
  },
  {
    name: 'update offered while the game runs',
    over: { updateInfo: offer(), isGameRunning: true },
    label: 'home.action.running',
    disabled: false,
    buttons: ['home.action.running/danger/on'],
    status: 'home.status.running',
    tone: 'ok',
    value: 'installed',
  },
  {
    name: 'running, several instances allowed',
    over: { isGameRunning: true, multiInstance: true },
    label: 'home.action.play',
    disabled: false,
    buttons: ['home.action.play/primary/on'],
    status: 'home.status.running',
    tone: 'ok',
    value: 'installed',
  },
  {
    name: 'installed, offline',
    over: { isOnline: false, updateStatus: 'error' },
    label: 'home.action.play',
    disabled: false,
    buttons: ['home.action.play/primary/on'],
    status: 'home.status.offline',
    tone: 'muted',
    value: 'installed',
  },
  {
    name: 'installed, server unavailable',
    over: { updateStatus: 'error', updateInfo: null },
    label: 'home.action.play',
    disabled: false,
    buttons: ['home.action.play/primary/on'],
    status: 'home.status.server_unavailable',
    tone: 'muted',
    value: 'installed',
  },
  {
    name: 'installed, no version',
    over: { updateStatus: 'no_version', updateInfo: null },
    label: 'home.action.play',
    disabled: false,
    buttons: ['home.action.play/primary/on'],
    status: 'home.status.no_version',
    tone: 'muted',
    value: 'installed',
  },
  {
    name: 'installed, re-checking',
    over: { updateStatus: 'checking' },
    label: 'home.action.play',
    disabled: false,
    buttons: ['home.action.play/primary/on'],
    status: 'home.status.checking',
    tone: 'muted',
    value: 'installed',
  },
  {
    name: 'update offered without a known version',
    over: { updateInfo: offer({ version: '' }) },
    label: 'home.action.update',
    disabled: false,
    buttons: ['home.action.update/primary/on'],
    status: 'home.status.update_available',
    tone: 'warn',
    value: 'installed',
  },
  {
    name: 'downloading at 98',
    over: { state: 'downloading', progress: 98.9 },
    label: 'home.action.checking',
    disabled: true,
    buttons: ['home.action.cancel/secondary/on', 'home.action.play/plain/off'],
    status: 'home.status.downloading',
    tone: 'warn',
    value: 'change',
  },
  {
    name: 'downloading at 99',
    over: { state: 'downloading', progress: 99 },
    label: 'home.action.checking',
    disabled: true,
    buttons: ['home.action.cancel/secondary/off', 'home.action.play/plain/off'],
    status: 'home.status.downloading',
    tone: 'warn',
    value: 'change',
  },
];

describe('home derivations', () => {
  it.each(rows)('$name', ({ over, label, disabled, buttons, status, tone, value }) => {
    const s = { ...base, ...over };
    expect(mainAction(s)).toEqual({ label, disabled });
    expect(actionButtons(s).map((b) => `${b.label}/${b.kind}/${b.disabled ? 'off' : 'on'}`)).toEqual(buttons);
    expect(statusRow(s)).toEqual({ label: status, tone, value });
  });

  const changes = [
    {
      name: 'update',
      installed: true,
      localVersion: '1.2.0',
      info: offer(),
      want: { from: '1.2.0', to: '1.3.0', sizeMb: 812 },
    },
    {
      name: 'first install',
      installed: false,
      localVersion: null,
      info: offer({ size_mb: 0.4 }),
      want: { from: null, to: '1.3.0', sizeMb: null },
    },
    {
      name: 'no offer',
      installed: true,
      localVersion: '1.2.0',
      info: null,
      want: { from: '1.2.0', to: null, sizeMb: null },
    },
    {
      name: 'not installed hides a stale version',
      installed: false,
      localVersion: '1.0.0',
      info: offer({ size_mb: 2.5 }),
      want: { from: null, to: '1.3.0', sizeMb: 3 },
    },
  ];
  it.each(changes)('version change: $name', ({ installed, localVersion, info, want }) => {
    expect(versionChange({ installed, localVersion, updateInfo: info })).toEqual(want);
  });
});
