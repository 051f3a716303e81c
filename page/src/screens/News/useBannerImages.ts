// The banner pictures: fetched each time the page comes online, emptied while it is offline.
import { useEffect, useState } from 'react';
import { useCommands } from '../../api/ShellContext';

export function bannerUrls(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .map((entry) => (typeof entry === 'object' && entry !== null ? (entry as { url?: unknown }).url : undefined))
    .filter((url): url is string => typeof url === 'string' && /^https?:\/\//i.test(url));
}

export function useBannerImages(isOnline: boolean): string[] {
  const commands = useCommands();
  const [urls, setUrls] = useState<string[]>([]);
  useEffect(() => {
    if (!isOnline) {
      setUrls([]);
      return;
    }
    let current = true;
    commands.get_banner_images().then(
      (answer) => current && setUrls(bannerUrls(answer)),
      () => current && setUrls([]),
    );
    return () => {
      current = false;
    };
  }, [isOnline, commands]);
  return urls;
}
