// The launcher's self-update: checks at mount and on every "launcher_update_available", installs on
// request or, when allowed, once by itself.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useEvent } from '../../api/events';
import { useShell } from '../../api/ShellContext';
import type { DownloadEvent, UpdateHandle } from '../../api/updater';

export const UPDATE_CHECK_TIMEOUT_MS = 10_000;

export interface LauncherUpdate {
  updateInfo: UpdateHandle | null;
  downloading: boolean;
  progress: number | null;
  error: string | null;
  installUpdate: () => Promise<void>;
}

function messageOf(e: unknown): string | null {
  if (typeof e === 'string') return e || null;
  if (typeof e === 'object' && e !== null && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message || null;
  }
  return null;
}

// The percentage received so far. Without a known size it stays at 0 until the download finishes,
// where received ÷ 0 would show no number at all.
export function percentOf(received: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, (received / total) * 100);
}

export function useLauncherUpdate(autoInstall: boolean): LauncherUpdate {
  const { updater } = useShell();
  const [updateInfo, setUpdateInfo] = useState<UpdateHandle | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const checked = useRef(false);
  const autoStarted = useRef(false);

  const check = useCallback(async () => {
    try {
      const update = await updater.check(UPDATE_CHECK_TIMEOUT_MS);
      if (update) setUpdateInfo(update);
    } catch (e) {
      console.error('Failed to check update:', e);
      setError(messageOf(e) ?? 'Unknown error');
    }
  }, [updater]);

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    void check();
  }, [check]);

  useEvent('launcher_update_available', () => void check());

  const installUpdate = useCallback(async () => {
    if (!updateInfo) return;
    setDownloading(true);
    setProgress(0);
    let total = 0;
    let received = 0;
    try {
      await updateInfo.downloadAndInstall((message: DownloadEvent) => {
        switch (message.event) {
          case 'Started':
            total = message.data.contentLength ?? 0;
            console.log(`Started downloading ${total} bytes`);
            break;
          case 'Progress':
            received += message.data.chunkLength;
            setProgress(percentOf(received, total));
            break;
          case 'Finished':
            console.log('Download finished');
            setProgress(100);
            break;
        }
      });
    } catch (e) {
      console.error('Update failed:', e);
      setError(messageOf(e) ?? 'Failed to install update');
      setDownloading(false);
      setProgress(null);
    }
  }, [updateInfo]);

  useEffect(() => {
    if (!autoInstall || !updateInfo || downloading || autoStarted.current) return;
    autoStarted.current = true;
    void installUpdate();
  }, [autoInstall, updateInfo, downloading, installUpdate]);

  return { updateInfo, downloading, progress, error, installUpdate };
}
