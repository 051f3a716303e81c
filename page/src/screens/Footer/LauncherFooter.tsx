// The footer: the three social links and the launcher's version and build.
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useShell } from '../../api/ShellContext';
import { LAUNCHER_BUILD } from '../../content/contentDocs';
import { Tooltip } from '../../ui/Tooltip';
import './footer.css';

const svg = (d: string): ReactNode => (
  <svg width={18} height={18} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">
    <path d={d} />
  </svg>
);

// The community's addresses are settings of the launcher.
export const SOCIAL_LINKS = [
  {
    id: 'discord',
    label: 'Discord',
    tip: 'footer.discord',
    url: 'https://discord.gg/quillomarch',
    icon: svg(
      'M19.3 5.3A16.6 16.6 0 0 0 15.2 4l-.5 1a15.4 15.4 0 0 0-5.4 0l-.5-1a16.6 16.6 0 0 0-4.1 1.3C2.1 9.2 1.4 13 1.7 16.7A16.8 16.8 0 0 0 6.8 19.3l1-1.6a10.8 10.8 0 0 1-1.7-.8l.4-.3a11.9 11.9 0 0 0 11 0l.4.3-1.7.8 1 1.6a16.7 16.7 0 0 0 5.1-2.6c.4-4.3-.7-8.1-3-11.4zM8.7 14.5c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2zm6.6 0c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2z',
    ),
  },
  {
    id: 'x',
    label: 'X/Twitter',
    tip: 'footer.x',
    url: 'https://x.com/quillomarch',
    icon: svg(
      'M17.8 3h3.1l-6.8 7.7L22 21h-6.2l-4.9-6.4L5.3 21H2.2l7.2-8.3L2 3h6.4l4.4 5.8L17.8 3zm-1.1 16.2h1.7L7.4 4.7H5.6l11.1 14.5z',
    ),
  },
  {
    id: 'yt',
    label: 'YouTube',
    tip: 'footer.youtube',
    url: 'https://www.youtube.com/@quillomarch',
    icon: svg(
      'M23 7.2a3 3 0 0 0-2.1-2.1C19 4.6 12 4.6 12 4.6s-7 0-8.9.5A3 3 0 0 0 1 7.2 31 31 0 0 0 .5 12a31 31 0 0 0 .5 4.8 3 3 0 0 0 2.1 2.1c1.9.5 8.9.5 8.9.5s7 0 8.9-.5a3 3 0 0 0 2.1-2.1 31 31 0 0 0 .5-4.8 31 31 0 0 0-.5-4.8zM9.8 15V9l5.8 3-5.8 3z',
    ),
  },
] as const;

// "Version 0.7.1 • Build 20261003" reads "Version 0.7.1 · Build 20261003".
export function versionLine(text: string): string {
  return text.replace(/[()]/g, '').replace('•', '·');
}

export function LauncherFooter() {
  const { t } = useTranslation();
  const { plugins, wrappers } = useShell();
  const { openUrl } = wrappers;
  const [version, setVersion] = useState('');
  useEffect(() => {
    let current = true;
    plugins.app_version().then(
      (v) => current && setVersion(typeof v === 'string' ? v : ''),
      () => current && setVersion(''),
    );
    return () => {
      current = false;
    };
  }, [plugins]);
  return (
    <footer className="footer">
      <div className="footer-links">
        {SOCIAL_LINKS.map((link) => (
          <Tooltip key={link.id} text={t(link.tip)} position="top-start">
            <button
              type="button"
              className={`soc soc-${link.id}`}
              aria-label={link.label}
              onClick={() => void openUrl(link.url).catch(() => {})}
            >
              {link.icon}
            </button>
          </Tooltip>
        ))}
      </div>
      <span className="version">{versionLine(t('launcher.version_build', { version, build: LAUNCHER_BUILD }))}</span>
    </footer>
  );
}
