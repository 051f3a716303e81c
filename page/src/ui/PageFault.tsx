// What the stage shows when the page itself failed: a plain message and a way to start it again.
import { useTranslation } from 'react-i18next';

export function PageFault() {
  const { t } = useTranslation();
  return (
    <main id="app" className="page-fault" role="alert">
      <p>{t('page.crashed')}</p>
      <button type="button" className="s-btn s-btn-lg s-btn-primary" onClick={() => window.location.reload()}>
        {t('page.reload')}
      </button>
    </main>
  );
}
