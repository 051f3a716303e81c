// The window title machine, fed with the window's own title at mount and renamed on language changes.
import { useMachine } from '@xstate/react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShell } from '../../api/ShellContext';
import { createWindowTitleMachine, windowTitleFor, type WindowTitleState } from './machines';

export function useWindowTitle() {
  const { window: appWindow } = useShell();
  const { t, i18n } = useTranslation();
  const text = useRef((key: string) => t(key));
  text.current = (key: string) => t(key);
  const [machine] = useState(() =>
    createWindowTitleMachine({
      setTitle: (title) => {
        appWindow.setTitle(title).catch((e: unknown) => console.error('Set window title failed', e));
      },
      text: (key) => text.current(key),
    }),
  );
  const [state, send] = useMachine(machine);

  useEffect(() => {
    appWindow.title().then(
      (title) => send({ type: 'INIT', title }),
      (e: unknown) => console.error('Read window title failed', e),
    );
  }, [appWindow, send]);

  // State changes set the title on entry; a language change renames the current one.
  const language = i18n.language;
  const seenLanguage = useRef(language);
  useEffect(() => {
    if (seenLanguage.current === language) return;
    seenLanguage.current = language;
    const title = windowTitleFor(state.context.baseTitle, state.value as WindowTitleState, (key) => t(key));
    if (title !== null) appWindow.setTitle(title).catch((e: unknown) => console.error('Set window title failed', e));
  }, [language, state, t, appWindow]);

  return { state, send };
}
