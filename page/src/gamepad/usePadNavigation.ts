// Gamepad navigation of the whole page: one animation-frame loop over the browser's gamepads.
import { useEffect } from 'react';
import './padnav.css';
import { activateFocused, cycleTabs, goBack, moveFocus, scrollBy, toggleSettings } from './dom';
import { INITIAL_LOOP, mergePads, NO_INPUT, stepLoop, type PadAction, type PadInput } from './loop';
import { padNavigationPaused } from './pause';

export const PAD_MODE_CLASS = 'pad-nav';

function readPads(): PadInput {
  if (typeof navigator.getGamepads !== 'function') return NO_INPUT;
  return mergePads(Array.from(navigator.getGamepads()));
}

function enterPadMode() {
  document.documentElement.classList.add(PAD_MODE_CLASS);
}

function leavePadMode() {
  document.documentElement.classList.remove(PAD_MODE_CLASS);
}

function run(action: PadAction) {
  switch (action.type) {
    case 'move':
      if (action.enterPadMode) enterPadMode();
      return moveFocus(action.dir);
    case 'activate':
      enterPadMode();
      return activateFocused();
    case 'back':
      enterPadMode();
      return goBack();
    case 'cycle':
      enterPadMode();
      return cycleTabs(action.step);
    case 'settings':
      enterPadMode();
      return toggleSettings();
    case 'scroll':
      return scrollBy(action.by);
  }
}

export function usePadNavigation(): void {
  useEffect(() => {
    let state = INITIAL_LOOP;
    let frame = 0;
    const tick = (now: number) => {
      frame = requestAnimationFrame(tick);
      const active = !padNavigationPaused() && document.hasFocus();
      const step = stepLoop(state, readPads(), now, active);
      state = step.state;
      for (const action of step.actions) run(action);
    };
    window.addEventListener('mousemove', leavePadMode);
    window.addEventListener('mousedown', leavePadMode);
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('mousemove', leavePadMode);
      window.removeEventListener('mousedown', leavePadMode);
      leavePadMode();
    };
  }, []);
}
