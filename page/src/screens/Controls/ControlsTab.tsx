// The settings dialog's controls tab: the player's keyboard and pad bindings, the controller style
// and the detected devices, every change sent at once to the back end.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useCommands } from '../../api/ShellContext';
import type { Action, ControlsResponse, Env, PadAction } from '../../api/types';
import { useGameEnv } from '../../channel/GameEnv';
import { pausePadNavigation } from '../../gamepad';
import { AlertIcon, ResetIcon, WarningIcon } from '../../ui/icons';
import { Tabs } from '../../ui/Tabs';
import { Tooltip } from '../../ui/Tooltip';
import { useGameLauncherContext } from '../../launcher/GameLauncherContext';
import {
  captureKey,
  isCustom,
  keyDisplayName,
  padCaptureFrame,
  PAD_STYLES,
  shownButton,
  shownKey,
  storedPadStyle,
  toggleCapture,
  type CaptureTarget,
  type Device,
  type PadStyle,
} from './bindings';
import { ControllerDiagram } from './diagram/ControllerDiagram';
import { PAD_BUTTON_LABELS } from './diagram/layouts';
import { PadButtonGlyph } from './diagram/PadButtonGlyph';
import { runningPlatform } from '../Settings/about';
import './controls.css';

const PAD_LIST_INTERVAL_MS = 3000;

export function useGamepadList(): string[] {
  const commands = useCommands();
  const [pads, setPads] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    const poll = () =>
      commands.list_gamepads().then(
        (names) => live && setPads(Array.isArray(names) ? names : []),
        () => live && setPads([]),
      );
    void poll();
    const timer = setInterval(poll, PAD_LIST_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [commands]);
  return pads;
}

type LayoutMap = ReadonlyMap<string, string>;

function useKeyLayout(): LayoutMap | null {
  const [layout, setLayout] = useState<LayoutMap | null>(null);
  useEffect(() => {
    let live = true;
    const keyboard = (navigator as { keyboard?: { getLayoutMap?: () => Promise<LayoutMap> } }).keyboard;
    keyboard
      ?.getLayoutMap?.()
      .then((map) => live && setLayout(map))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return layout;
}

function useKeyName(layout: LayoutMap | null): (code: string) => string {
  const { t, i18n } = useTranslation();
  // Most codes have no translated name: look one up only where it exists, so that the lookup does not
  // report every letter key as a missing text.
  const translated = (c: string) => (i18n.exists(`controls.key.${c}`) ? t(`controls.key.${c}`) : '');
  return (code) => keyDisplayName(code, translated, layout);
}

// Key-down listener and pad loop for the row waiting for a new key or button.
function useBindingCapture(
  target: CaptureTarget | null,
  setTarget: (t: CaptureTarget | null) => void,
  save: (device: Device, action: Action, value: string | null) => void,
) {
  useEffect(() => {
    if (!target) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const next = captureKey(target, { code: e.code, repeat: e.repeat });
      if (next.target !== target) setTarget(next.target);
      if (next.save) save(next.save.device, next.save.action, next.save.value);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [target, setTarget, save]);

  useEffect(() => {
    if (!target || target.device !== 'gamepad') return;
    const release = pausePadNavigation();
    const state = { held: new Set<string>(), first: true };
    let frame = 0;
    const tick = () => {
      const pads = typeof navigator.getGamepads === 'function' ? Array.from(navigator.getGamepads()) : [];
      const button = padCaptureFrame(state, pads);
      if (button) {
        setTarget(null);
        save('gamepad', target.action, button);
        return;
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      release();
    };
  }, [target, setTarget, save]);
}

function KeyboardGlyph() {
  return (
    <svg
      className="ctl-glyph"
      width={22}
      height={22}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <rect x={2} y={6} width={20} height={13} rx={2} />
      <path d="M6 10h.01M9 10h.01M12 10h.01M15 10h.01M18 10h.01M6 14h10" />
    </svg>
  );
}

function GamepadGlyph({ off }: { off: boolean }) {
  return (
    <svg className={off ? 'ctl-glyph off' : 'ctl-glyph'} width={22} height={22} viewBox="0 0 24 24" aria-hidden="true">
      <path
        fill="currentColor"
        d="M7 6h10c2.8 0 4.6 2.2 5 5.2l.8 5.3c.3 2-1.8 3.3-3.3 2.1L16.8 16H7.2l-2.7 2.6c-1.5 1.2-3.6-.1-3.3-2.1l.8-5.3C2.4 8.2 4.2 6 7 6z"
      />
      <path className="ctl-glyph-cut" d="M7 8.5v4M5 10.5h4" strokeWidth={1.4} strokeLinecap="round" />
      <g className="ctl-glyph-holes">
        <circle cx={17} cy={8.5} r={1} />
        <circle cx={17} cy={11.5} r={1} />
        <circle cx={15.5} cy={10} r={1} />
        <circle cx={18.5} cy={10} r={1} />
      </g>
    </svg>
  );
}

function DevicesCard({ pads }: { pads: string[] }) {
  const { t } = useTranslation();
  const connected = pads.length > 0;
  return (
    <section className="s-section ctl-devices">
      <div className="s-section-head">
        <span className="s-label">{t('controls.devices')}</span>
      </div>
      <div className="s-card s-rows">
        <div className="ctl-device">
          <KeyboardGlyph />
          <div className="ctl-device-text">
            <span className="ctl-device-title">{t('controls.keyboard')}</span>
            <span className="ctl-device-desc">{t('controls.keyboard_desc')}</span>
          </div>
          <span className="ctl-status on">
            <span className="ctl-dot" />
            {t('controls.connected')}
          </span>
        </div>
        <div className="s-divider" />
        <div className="ctl-device" data-testid="ctl-pad-device">
          <GamepadGlyph off={!connected} />
          <div className="ctl-device-text">
            <span className="ctl-device-title">{t('controls.gamepad')}</span>
            <span className="ctl-device-desc">{connected ? pads[0] : t('controls.no_pad')}</span>
          </div>
          <span className={connected ? 'ctl-status on' : 'ctl-status'}>
            <span className="ctl-dot" />
            {connected ? t('controls.pad_connected') : t('controls.pad_missing')}
          </span>
        </div>
      </div>
    </section>
  );
}

interface RowProps {
  device: Device;
  action: Action;
  shown: React.ReactNode;
  custom: boolean;
  listening: boolean;
  disabled: boolean;
  onPress: () => void;
  onRevert: () => void;
}

function ControlRow({ device, action, shown, custom, listening, disabled, onPress, onRevert }: RowProps) {
  const { t } = useTranslation();
  const id = `ctl-${device}-${action}`;
  const keyClass = ['ctl-key', custom && 'custom', listening && 'listening'].filter(Boolean).join(' ');
  return (
    <div className="ctl-row">
      <span id={id} className={disabled ? 'ctl-label off' : 'ctl-label'}>
        {t(`controls.action.${action}`)}
      </span>
      <div className="ctl-row-actions">
        {custom && !disabled && (
          <Tooltip text={t('controls.revert')}>
            <button type="button" className="icon-btn ctl-revert" aria-label={t('controls.revert')} onClick={onRevert}>
              <ResetIcon size={14} />
            </button>
          </Tooltip>
        )}
        <Tooltip text={disabled ? t('controls.pad_required') : t('controls.remap_hint')}>
          <button
            type="button"
            className={keyClass}
            aria-labelledby={id}
            aria-pressed={listening}
            disabled={disabled}
            onClick={onPress}
          >
            {listening ? t('controls.press') : shown}
          </button>
        </Tooltip>
      </div>
    </div>
  );
}

function logFailure(step: string) {
  return (e: unknown) => console.error(step, e);
}

// The dialog's "Reset" button calls the handler handed to `onRegisterReset`; null withdraws it.
// Only the Windows launcher has the keyboard hook that serves keyboard remaps while the game runs.
function keyboardRemapsServed(): boolean {
  return runningPlatform() === 'Windows';
}

export function ControlsTab({ onRegisterReset }: { onRegisterReset?: (reset: (() => void) | null) => void } = {}) {
  const { t } = useTranslation();
  const commands = useCommands();
  const { env } = useGameEnv();
  const { installed, isGameRunning } = useGameLauncherContext();
  const [controls, setControls] = useState<ControlsResponse | null>(null);
  const [device, setDevice] = useState<Device>('keyboard');
  const [style, setStyle] = useState<PadStyle>('xbox');
  const [target, setTarget] = useState<CaptureTarget | null>(null);
  const [error, setError] = useState(false);
  const pads = useGamepadList();
  const layout = useKeyLayout();
  const keyName = useKeyName(layout);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const take = useCallback((answer: ControlsResponse) => {
    if (!live.current) return;
    setControls(answer);
    const stored = storedPadStyle(answer);
    if (stored) setStyle(stored);
  }, []);

  useEffect(() => {
    commands.get_controls(env as Env).then(take, logFailure('Read controls failed'));
  }, [commands, env, installed, take]);

  const save = useCallback(
    (dev: Device, action: Action, value: string | null) => {
      setError(false);
      commands.set_control_binding(env as Env, dev, action, value).then(
        (answer) => live.current && setControls(answer),
        (e: unknown) => {
          logFailure('Set control binding failed')(e);
          if (live.current) setError(true);
        },
      );
    },
    [commands, env],
  );

  useBindingCapture(target, setTarget, save);

  const reset = useCallback(() => {
    setTarget(null);
    setError(false);
    commands
      .reset_controls(env as Env)
      .then((answer) => live.current && setControls(answer), logFailure('Reset controls failed'));
  }, [commands, env]);
  useEffect(() => {
    if (!onRegisterReset) return;
    onRegisterReset(reset);
    return () => onRegisterReset(null);
  }, [onRegisterReset, reset]);

  if (!controls) return null;

  const padConnected = pads.length > 0;
  const labels = PAD_BUTTON_LABELS[style];
  const labelOf = (button: string) => (labels as Record<string, string>)[button] ?? button;
  const row = (dev: Device, action: Action) => {
    const disabled = dev === 'gamepad' && !padConnected;
    let shown: React.ReactNode = '—';
    if (dev === 'keyboard') {
      const key = shownKey(controls, action);
      if (key) shown = keyName(key);
    } else {
      const button = shownButton(controls, action as PadAction);
      if (button) shown = <PadButtonGlyph style={style} button={button} label={labelOf(button)} />;
    }
    const listening = target?.device === dev && target.action === action;
    return (
      <ControlRow
        key={`${dev}-${action}`}
        device={dev}
        action={action}
        shown={shown}
        custom={isCustom(controls, dev, action)}
        listening={listening}
        disabled={disabled}
        onPress={() => setTarget((cur) => toggleCapture(cur, { device: dev, action }))}
        onRevert={() => save(dev, action, null)}
      />
    );
  };
  const errorLine = error && (
    <p className="s-error" role="alert">
      <AlertIcon size={14} />
      {t('controls.error.other')}
    </p>
  );

  return (
    <div className="ctl-tab">
      <div className="ctl-banner">
        <AlertIcon size={20} />
        <p>{t('controls.banner')}</p>
      </div>
      {!keyboardRemapsServed() && (
        <p className="s-warn s-warn-small ctl-platform-note" role="note">
          <WarningIcon size={14} />
          {t('controls.keyboard_windows_only')}
        </p>
      )}
      {isGameRunning && (
        <p className="s-warn s-warn-small" role="status">
          <WarningIcon size={14} />
          {t('controls.running_note')}
        </p>
      )}
      <DevicesCard pads={pads} />
      <section className="s-section">
        <div className="s-section-head">
          <span className="s-label">{t('controls.bindings')}</span>
          <Tabs
            className="ctl-tabs"
            items={['keyboard', 'gamepad'] as const}
            current={device}
            label={t('controls.device_type')}
            text={(d) => t(`controls.${d}`)}
            onChoose={(d) => {
              setDevice(d);
              setTarget(null);
              setError(false);
            }}
          />
        </div>
        {device === 'keyboard' ? (
          <div className="s-card ctl-list">{controls.actions.map((a) => row('keyboard', a))}</div>
        ) : (
          <>
            <div className="ctl-pad-head">
              <Tabs
                className="ctl-tabs small"
                items={PAD_STYLES}
                current={style}
                label={t('controls.pad_type')}
                text={(s) => t(`controls.style.${s}`)}
                onChoose={(s) => {
                  setStyle(s);
                  setTarget(null);
                  commands.set_pad_style(s).catch(logFailure('Set pad style failed'));
                }}
              />
            </div>
            <figure className="ctl-figure">
              <ControllerDiagram
                style={style}
                bindings={controls.pad_actions.map((action) => ({ action, button: shownButton(controls, action) }))}
                labels={labels}
              />
              <figcaption>{t(`controls.diagram_caption_${style}`)}</figcaption>
            </figure>
            <div className="s-card ctl-list">
              <div className="ctl-row">
                <span className="ctl-label">{t('controls.move')}</span>
                <span className="ctl-fixed">{t('controls.move_value')}</span>
              </div>
              {controls.pad_actions.map((a) => row('gamepad', a))}
            </div>
          </>
        )}
        {errorLine}
      </section>
    </div>
  );
}
