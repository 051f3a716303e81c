// One news item's text in a dialog above every layer of the page.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { MarkdownView } from '../../content/MarkdownView';
import { pickLocalized, useLanguage } from '../../content/contentStore';
import { CrossIcon } from '../../ui/icons';
import { Portal } from '../../ui/Portal';
import { formatItemDate, NEWS_TABS, type NewsItem } from './news';

export function NewsModal({ item, onClose }: { item: NewsItem; onClose: () => void }) {
  const { t } = useTranslation();
  const language = useLanguage();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.focus(), []);
  const type = (NEWS_TABS as readonly unknown[]).includes(item.type) ? String(item.type) : 'news';
  return (
    <Portal>
      <div
        className="news-overlay"
        onMouseDown={(e) => {
          if (e.target === e.currentTarget) onClose();
        }}
      >
        <div
          ref={box}
          className="news-modal"
          role="dialog"
          aria-modal="true"
          aria-labelledby="news-title"
          tabIndex={-1}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.stopPropagation();
              e.nativeEvent.stopImmediatePropagation();
              onClose();
            }
          }}
        >
          <div className="news-modal-head">
            <div className="news-modal-meta">
              <span className={`type-badge ${type}`}>{t(`carousel.${type}`)}</span>
              <span className="news-modal-date">{formatItemDate(item, language)}</span>
              <button
                type="button"
                className="icon-btn news-modal-close"
                aria-label={t('carousel.close')}
                onClick={onClose}
              >
                <CrossIcon />
              </button>
            </div>
            <h2 id="news-title">{pickLocalized(item.title, language)}</h2>
          </div>
          <div className="news-modal-body">
            <MarkdownView source={pickLocalized(item.body, language)} />
          </div>
        </div>
      </div>
    </Portal>
  );
}
