// The news column: the rotating banner and the tabbed list of changelogs, news and events.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useGameEnv } from '../../channel/GameEnv';
import { pickLocalized, useContentDoc, useLanguage } from '../../content/contentStore';
import { GameLogo } from '../../ui/GameLogo';
import { ChevronLeftIcon, ChevronRightIcon } from '../../ui/icons';
import { Tabs } from '../../ui/Tabs';
import {
  BANNER_ROTATE_MS,
  clipText,
  formatItemDate,
  itemsForTab,
  NEWS_TABS,
  type NewsItem,
  type NewsTab,
} from './news';
import { NewsModal } from './NewsModal';
import { useBannerImages } from './useBannerImages';
import './news.css';

// The placeholder stays until the shown picture has loaded: a picture that fails (a 404, an address
// the page's policy refuses) never shows the webview's broken-image frame, at any rotation.
export function Banner({ urls }: { urls: string[] }) {
  const { t } = useTranslation();
  const [counter, setCounter] = useState(0);
  const [loaded, setLoaded] = useState<ReadonlySet<string>>(() => new Set());
  const [failed, setFailed] = useState<ReadonlySet<string>>(() => new Set());
  const n = urls.length;
  const shown = n === 0 ? 0 : ((counter % n) + n) % n;
  const url = n > 0 ? urls[shown] : null;
  const ready = url !== null && loaded.has(url);

  useEffect(() => setCounter(0), [urls]);
  useEffect(() => {
    if (n < 2) return;
    const timer = setTimeout(() => setCounter(shown + 1), BANNER_ROTATE_MS);
    return () => clearTimeout(timer);
  }, [shown, n, urls]);

  const add = (set: ReadonlySet<string>, value: string) => new Set([...set, value]);
  return (
    <div className="carousel-banner">
      {url && !failed.has(url) && (
        <img
          key={url}
          className={ready ? 'image' : 'image loading'}
          src={url}
          alt=""
          draggable={false}
          onLoad={() => setLoaded((set) => add(set, url))}
          onError={() => setFailed((set) => add(set, url))}
        />
      )}
      {!ready && (
        <div className="carousel-placeholder">
          <GameLogo />
        </div>
      )}
      {n >= 2 && (
        <>
          <button
            type="button"
            className="carousel-btn left"
            aria-label={t('carousel.previous')}
            onClick={() => setCounter(shown - 1)}
          >
            <ChevronLeftIcon />
          </button>
          <button
            type="button"
            className="carousel-btn right"
            aria-label={t('carousel.next')}
            onClick={() => setCounter(shown + 1)}
          >
            <ChevronRightIcon />
          </button>
        </>
      )}
    </div>
  );
}

export function NewsCarousel({ isOnline }: { isOnline: boolean }) {
  const { t } = useTranslation();
  const language = useLanguage();
  const { env } = useGameEnv();
  const news = useContentDoc('news');
  const urls = useBannerImages(isOnline);
  const [tab, setTab] = useState<NewsTab>(NEWS_TABS[0]);
  const [open, setOpen] = useState<NewsItem | null>(null);
  const items = useMemo(() => itemsForTab(news.items, env, tab), [news.items, env, tab]);

  return (
    <aside className="carousel">
      <Banner urls={urls} />
      <div className="carousel-panel">
        <Tabs
          className="tabs"
          tabClassName="tab"
          padTabs
          items={NEWS_TABS}
          current={tab}
          label={t('carousel.label')}
          text={(name) => t(`carousel.tab.${name}`)}
          onChoose={setTab}
        />
        <div className="list" role="tabpanel">
          {items.length === 0 ? (
            <div className="empty-state" role="status">
              <span className="empty-title">{t('no_data')}</span>
            </div>
          ) : (
            items.map((item, i) => {
              const body = pickLocalized(item.body, language);
              const key = typeof item.id === 'string' ? item.id : `item-${i}`;
              const texts = (
                <>
                  <span className="row-texts">
                    <span className="row-title">{clipText(pickLocalized(item.title, language))}</span>
                    <span className="row-summary">{clipText(pickLocalized(item.summary, language))}</span>
                  </span>
                  <span className="row-date">{formatItemDate(item, language)}</span>
                </>
              );
              return body ? (
                <button key={key} type="button" className="row link" onClick={() => setOpen(item)}>
                  {texts}
                </button>
              ) : (
                <div key={key} className="row">
                  {texts}
                </div>
              );
            })
          )}
        </div>
      </div>
      {open && <NewsModal item={open} onClose={() => setOpen(null)} />}
    </aside>
  );
}
