import { useEffect, useState } from 'react';
import { useShell } from './api/ShellContext';

const PRODUCT = 'Quillomarch launcher';

type State = { phase: 'waiting' } | { phase: 'answered'; json: string } | { phase: 'failed'; json: string };

// Placeholder screen: asks the back end one question through the shell and shows the answer.
export function App() {
  const [state, setState] = useState<State>({ phase: 'waiting' });
  const { commands, window: appWindow } = useShell();

  useEffect(() => {
    let live = true;
    commands.get_gpu_preference().then(
      (answer) => {
        const json = JSON.stringify(answer);
        if (!live) return;
        setState({ phase: 'answered', json });
        // The answer stands even when the title cannot be set.
        appWindow
          .setTitle(`${PRODUCT} — get_gpu_preference: ${json}`)
          .catch((e: unknown) => console.error('Set window title failed', e));
      },
      (e: unknown) => {
        console.error('Read GPU preference failed', e);
        if (live) setState({ phase: 'failed', json: JSON.stringify(e) });
      },
    );
    return () => {
      live = false;
    };
  }, [commands, appWindow]);

  return (
    <main className="placeholder">
      <h1>{PRODUCT}</h1>
      <p className="placeholder-line">
        get_gpu_preference:{' '}
        <output data-testid="gpu-answer" data-phase={state.phase}>
          {state.phase === 'waiting' ? '…' : state.json}
        </output>
      </p>
    </main>
  );
}
