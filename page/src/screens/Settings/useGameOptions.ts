// The game tab's game options for the selected channel (the game's language and window scale) and the
// screen they are measured against.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShell } from '../../api/ShellContext';
import type { Env, GameOptions } from '../../api/types';
import { useMounted } from '../../ui/useMounted';
import { languageCodes, launcherLang, shownLanguage, shownScale, tooBig, type ScreenSize } from './gameRules';

export function useGameOptions(env: string, installed: boolean) {
  const { commands, window: appWindow } = useShell();
  const { i18n } = useTranslation();
  const alive = useMounted();
  const [options, setOptions] = useState<GameOptions>({ language: null, scale: null });
  const [screen, setScreen] = useState<ScreenSize | null>(null);
  const currentEnv = useRef(env);
  currentEnv.current = env;

  useEffect(() => {
    appWindow.currentMonitor().then(
      (monitor) => {
        if (!alive.current) return;
        if (monitor) setScreen({ w: monitor.size.width, h: monitor.size.height });
        else {
          const ratio = window.devicePixelRatio || 1;
          setScreen({ w: Math.round(window.screen.width * ratio), h: Math.round(window.screen.height * ratio) });
        }
      },
      (e: unknown) => console.warn('Read monitor failed', e),
    );
  }, [appWindow, alive]);

  useEffect(() => {
    commands.get_game_options(env as Env).then(
      (answer) => {
        // An answer for a channel that is no longer selected would show another channel's options.
        if (alive.current && currentEnv.current === env) setOptions(answer);
      },
      (e: unknown) => console.warn('Read game options failed', e),
    );
  }, [commands, env, installed, alive]);

  const save = useCallback(
    (language: string | null, scale: number | null) => {
      commands.set_game_options(language, scale).then(
        (answer) => alive.current && setOptions(answer),
        (e: unknown) => console.error('Set game options failed', e),
      );
    },
    [commands, alive],
  );

  const lang = launcherLang(i18n.resolvedLanguage ?? i18n.language);
  const shown = shownLanguage(options.language, i18n.language);
  return {
    options,
    screen,
    launcherLang: lang,
    shownLanguage: shown,
    languageCodes: languageCodes(shown),
    shownScale: shownScale(options.scale, screen),
    tooBig: tooBig(screen),
    save,
  };
}
