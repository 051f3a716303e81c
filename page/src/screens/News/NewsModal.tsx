// One news item's text in a dialog above every layer of the page.
import { useTranslation } from 'react-i18next';
import { MarkdownView } from '../../content/MarkdownView';
import { pickLocalized, useLanguage } from '../../content/contentStore';
import { CloseButton } from '../../ui/CloseButton';
import { Dialog } from '../../ui/Dialog';
import { formatItemDate, NEWS_TABS, type NewsItem } from './news';

export function NewsModal({ item, onClose }: { item: NewsItem; onClose: () => void }) {
  const { t } = useTranslation();
  const language = useLanguage();
  const type = (NEWS_TABS as readonly unknown[]).includes(item.type) ? String(item.type) : 'news';
  return (
    <Dialog overlayClassName="news-overlay" className="news-modal" labelledBy="news-title" onClose={onClose}>
      <div className="news-modal-head">
        <div className="news-modal-meta">
          <span className={`type-badge ${type}`}>{t(`carousel.${type}`)}</span>
          <span className="news-modal-date">{formatItemDate(item, language)}</span>
          <CloseButton className="news-modal-close" label={t('carousel.close')} onClick={onClose} />
        </div>
        <h2 id="news-title">{pickLocalized(item.title, language)}</h2>
      </div>
      <div className="news-modal-body">
        <MarkdownView source={pickLocalized(item.body, language)} />
      </div>
    </Dialog>
  );
}
