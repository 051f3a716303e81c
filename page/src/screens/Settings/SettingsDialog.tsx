// The settings dialog: its four sections in the frame. The caption bar renders it while its settings
// flag is set.
import { useTranslation } from 'react-i18next';
import { AboutTab } from './AboutTab';
import { GameTab } from './GameTab';
import { LauncherTab } from './LauncherTab';
import { ControlsTab } from '../Controls/ControlsTab';
import { SettingsFrame, useSettingsResetRegistration, type SettingsTab } from './SettingsFrame';
import './settings.css';

function ControlsPanel() {
  return <ControlsTab onRegisterReset={useSettingsResetRegistration()} />;
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const tabs: SettingsTab[] = [
    { id: 'launcher', label: t('settings.launcher'), content: <LauncherTab />, disabled: false },
    { id: 'game', label: t('settings.game'), content: <GameTab />, disabled: false },
    { id: 'controls', label: t('settings.controls'), content: <ControlsPanel />, disabled: false },
    { id: 'about', label: t('settings.about'), content: <AboutTab />, disabled: false },
  ];
  return <SettingsFrame onClose={onClose} title={t('settings.setting')} tabs={tabs} />;
}
