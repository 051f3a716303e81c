// The home panel: the game card, the status block and the main action.
import { Trans, useTranslation } from 'react-i18next';
import backgroundUrl from '../../assets/background.webp';
import { GameLogo } from '../../ui/GameLogo';
import { actionButtons, statusRow, versionChange } from '../../launcher/derive';
import { useGameLauncherContext, type GameLauncherValue } from '../../launcher/GameLauncherContext';
import { HomeDialogs } from './HomeDialogs';
import './home.css';

const BUTTON_CLASS = {
  primary: 'game-btn game-btn-primary',
  secondary: 'game-btn game-btn-secondary',
  danger: 'game-btn game-btn-danger',
  plain: 'game-btn',
} as const;

function VersionLine({ g, change }: { g: GameLauncherValue; change: boolean }) {
  const { t } = useTranslation();
  if (!change) return <span className="game-status-value">{g.installed ? (g.localVersion ?? '') : ''}</span>;
  const { from, to, sizeMb } = versionChange(g);
  return (
    <span className="game-status-value">
      {from && to ? (
        <>
          {from} <span className="game-dim">→</span> {to}
        </>
      ) : (
        (from ?? to ?? '')
      )}
      {sizeMb !== null && (
        <span className="game-dim">
          {' · '}
          {sizeMb} {t('home.unit.mb')}
        </span>
      )}
    </span>
  );
}

function StatusBlock({ g }: { g: GameLauncherValue }) {
  const { t } = useTranslation();
  const row = statusRow(g);
  const percent = Math.floor(g.progress);
  const downloading = g.state === 'downloading';
  return (
    <div className={`game-status tone-${row.tone}`}>
      <div className="game-status-head">
        <span className="game-status-label">{t(row.label)}</span>
        {downloading && <span className="game-status-percent">{percent} %</span>}
      </div>
      {downloading && (
        <div
          className="game-progress"
          role="progressbar"
          aria-label={t('home.status.downloading')}
          aria-valuenow={percent}
          aria-valuemin={0}
          aria-valuemax={100}
        >
          <div className="game-progress-fill" style={{ width: `${Math.min(100, Math.max(0, g.progress))}%` }} />
        </div>
      )}
      {g.actionError ? (
        <span className="game-status-value is-error" role="alert">
          {t(`home.error.${g.actionError}`)}
        </span>
      ) : (
        row.value !== 'none' && (
          <div className="game-status-line">
            <VersionLine g={g} change={row.value === 'change'} />
          </div>
        )
      )}
    </div>
  );
}

function Actions({ g }: { g: GameLauncherValue }) {
  const { t } = useTranslation();
  const onClick = { cancel: g.cancelDownload, action: g.handleAction, update: g.handleUpdate };
  return (
    <div className="game-actions" data-pad-default>
      {actionButtons(g).map((b) => (
        <button
          key={b.role + b.label}
          type="button"
          className={BUTTON_CLASS[b.kind]}
          disabled={b.disabled}
          onClick={() => void onClick[b.role]()}
        >
          {t(b.label)}
        </button>
      ))}
    </div>
  );
}

export function HomePanel() {
  const { t } = useTranslation();
  const g = useGameLauncherContext();
  const classes = [
    'game-container',
    `state-${g.state}`,
    g.isGameRunning ? 'running' : 'stopped',
    g.updateAvailable ? 'update-available' : '',
  ].filter(Boolean);
  return (
    <section className={classes.join(' ')}>
      <div className="game-body">
        <div className="game-copy">
          <div className="game-eyebrow">{t('home.eyebrow')}</div>
          <h1 className="game-title">{t('home.headline')}</h1>
          <p className="game-description">
            <Trans
              i18nKey="home.subtext"
              components={{ blue: <span className="game-hl" />, yellow: <span className="game-hl" />, br: <br /> }}
            />
          </p>
        </div>
        <div className="game-art" style={{ backgroundImage: `url(${backgroundUrl})` }}>
          <GameLogo className="game-art-logo" role="img" aria-label="Quillomarch" />
        </div>
      </div>
      <div className="game-bar">
        <StatusBlock g={g} />
        <Actions g={g} />
      </div>
      <HomeDialogs />
    </section>
  );
}
