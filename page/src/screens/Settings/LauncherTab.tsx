// The launcher tab: page language, automatic updates, the dedicated-GPU preference, several game
// instances and the accent colour.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useCommands } from '../../api/ShellContext';
import { TABLE_CODES } from '../../i18n';
import { resetPageSettings, setPageSetting, usePageSettings } from '../../settings/pageSettings';
import { WarningIcon } from '../../ui/icons';
import { useMounted } from '../../ui/useMounted';
import {
  accentColor,
  ACCENT_PRESETS,
  DEFAULT_ACCENT,
  isPresetColor,
  normalizeHexColor,
  useAccent,
  type AccentChoice,
} from './accent';
import { SettingRow } from '../../ui/SettingRow';
import { SelectSlot, SettingsRows, SettingsSection, Switch } from './blocks';
import { Select } from './Select';
import { useSettingsReset } from './SettingsFrame';

// The resource code a language shows as selected: equal to it, or its prefix before "-".
export function selectedLanguageCode(language: string | undefined, codes: readonly string[]): string {
  for (const code of codes) if (language === code || language?.startsWith(code + '-')) return code;
  return codes[0];
}

// What a reset chooses: the system language's primary code when it has a table, else English.
export function systemLanguageCode(systemLanguage: string | undefined, codes: readonly string[]): string {
  const primary = (systemLanguage ?? '').split('-')[0];
  return codes.includes(primary) ? primary : 'en';
}

export function LauncherTab() {
  const { t, i18n } = useTranslation();
  const commands = useCommands();
  const { autoUpdate, multiInstance } = usePageSettings();
  const { accent, updateAccent } = useAccent();
  const [gpuEnabled, setGpuEnabled] = useState(false);
  const [gpuChanged, setGpuChanged] = useState(false);
  const [dedicatedGpu, setDedicatedGpu] = useState<string | null | undefined>(undefined);
  const mounted = useMounted();

  useEffect(() => {
    commands.get_gpu_preference().then(
      (on) => mounted.current && setGpuEnabled(on === true),
      () => mounted.current && setGpuEnabled(false),
    );
    commands.get_gpu_info().then(
      (info) => mounted.current && setDedicatedGpu(info?.dedicated ?? null),
      (e: unknown) => console.warn('GPU detection failed', e),
    );
  }, [commands, mounted]);

  const changeGpu = (b: boolean) => {
    setGpuEnabled(b);
    setGpuChanged(true);
    commands.set_gpu_preference(b).catch((e: unknown) => {
      console.error('Set GPU preference failed', e);
      if (mounted.current) setGpuEnabled(!b);
    });
  };

  useSettingsReset(() => {
    resetPageSettings();
    updateAccent('default');
    if (gpuEnabled) changeGpu(false);
    void i18n.changeLanguage(systemLanguageCode(navigator.language, TABLE_CODES));
  });

  const languageOptions = TABLE_CODES.map((code) => ({ value: code, label: t(code) }));
  const gpuDesc =
    dedicatedGpu === undefined ? (
      t('launcher.gpu.desc')
    ) : dedicatedGpu ? (
      <>
        {t('launcher.gpu.detected')} <strong>{dedicatedGpu}</strong>
      </>
    ) : (
      t('launcher.gpu.none')
    );

  return (
    <>
      <SettingsSection label={t('launcher.general')}>
        <SettingsRows>
          <SettingRow
            titleId="lang-label"
            title={t('launcher.lng.title')}
            desc={t('launcher.lng.desc')}
            control={
              <SelectSlot>
                <Select
                  compact
                  labelledBy="lang-label"
                  value={selectedLanguageCode(i18n.language, TABLE_CODES)}
                  options={languageOptions}
                  onChange={(code) => void i18n.changeLanguage(code)}
                />
              </SelectSlot>
            }
          />
          <SettingRow
            titleId="auto-label"
            title={t('launcher.auto_update.title')}
            desc={t('launcher.auto_update.desc')}
            control={
              <Switch checked={autoUpdate} labelledBy="auto-label" onChange={(v) => setPageSetting('autoUpdate', v)} />
            }
          />
          <SettingRow
            titleId="gpu-label"
            title={t('launcher.gpu.title')}
            desc={gpuDesc}
            control={
              <Switch
                checked={gpuEnabled}
                labelledBy="gpu-label"
                disabled={dedicatedGpu === null && !gpuEnabled}
                onChange={changeGpu}
              />
            }
          >
            {gpuChanged && <div className="s-hint">{t('launcher.gpu.restart')}</div>}
          </SettingRow>
          <SettingRow
            titleId="multi-label"
            title={t('launcher.multi.title')}
            desc={t('launcher.multi.desc')}
            control={
              <Switch
                checked={multiInstance}
                labelledBy="multi-label"
                onChange={(v) => setPageSetting('multiInstance', v)}
              />
            }
          >
            <div className="s-warn">
              <WarningIcon />
              <span>
                <strong>{t('launcher.multi.warn_label')}</strong> {t('launcher.multi.warn')}
              </span>
            </div>
          </SettingRow>
        </SettingsRows>
      </SettingsSection>
      <AccentPicker accent={accent} updateAccent={updateAccent} />
    </>
  );
}

export function AccentPicker({
  accent,
  updateAccent,
}: {
  accent: AccentChoice;
  updateAccent: (choice: AccentChoice) => void;
}) {
  const { t } = useTranslation();
  const current = accentColor(accent);
  const custom = !isPresetColor(current);
  return (
    <SettingsSection label={t('launcher.custom')}>
      <SettingRow
        className="s-card"
        title={t('launcher.color.title')}
        control={
          <div className="swatches" role="group" aria-label={t('launcher.color.title')}>
            {ACCENT_PRESETS.map((preset) => {
              const selected = preset.color.toLowerCase() === current.toLowerCase();
              return (
                <button
                  key={preset.id}
                  type="button"
                  className={selected ? 'swatch selected' : 'swatch'}
                  style={{ background: preset.color }}
                  aria-label={t(preset.labelKey)}
                  aria-pressed={selected}
                  onClick={() => updateAccent(preset.color === DEFAULT_ACCENT ? 'default' : { custom: preset.color })}
                />
              );
            })}
            <div
              className={custom ? 'swatch custom selected' : 'swatch custom'}
              style={custom ? { background: current } : undefined}
              title={t('launcher.color.custom')}
            >
              <input
                type="color"
                value={current.toLowerCase()}
                aria-label={t('launcher.color.custom')}
                onChange={(e) => updateAccent({ custom: normalizeHexColor(e.currentTarget.value) })}
              />
            </div>
          </div>
        }
      />
    </SettingsSection>
  );
}
