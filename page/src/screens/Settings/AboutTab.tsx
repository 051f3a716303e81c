// The about tab: the project's text, the team with each member's sheet, the credits, and the launcher's
// own versions. Team and credits come from the content store, so they show the cached copy at once.
import { useEffect, useState } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import { useShell } from '../../api/ShellContext';
import {
  LAUNCHER_BUILD,
  pickLocalized,
  resolveContentUrl,
  useApiBase,
  useContentDoc,
  type CreditCard,
  type CreditGroup,
  type CreditSection,
  type TeamCategory,
  type TeamMember,
} from '../../content/contentDocs';
import { CloseButton } from '../../ui/CloseButton';
import { LAUNCHER_EMBLEM } from '../../ui/emblem';
import { LineIcon } from '../../ui/icons';
import { Dialog } from '../../ui/Dialog';
import { Tabs } from '../../ui/Tabs';
import { useMounted } from '../../ui/useMounted';
import { memberInitial, nameList, plainText, records, runningPlatform, splitRoles } from './about';
import { SettingsSection } from './blocks';

export const ABOUT_TABS = ['project', 'team', 'credits', 'launcher'] as const;
type AboutSub = (typeof ABOUT_TABS)[number];

const TECHNOLOGIES = 'C++23 · React · TypeScript';

export function AboutTab() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<AboutSub>('project');
  return (
    <div className="about">
      <Tabs
        className="about-tabs"
        tabClassName="about-tab"
        items={ABOUT_TABS}
        current={tab}
        label={t('about.tabs_label')}
        text={(name) => t(`about.tab.${name}`)}
        onChoose={setTab}
        panel={{ id: 'about-panel', tabId: (name) => `about-tab-${name}` }}
      />
      <div className="about-scroll" id="about-panel" role="tabpanel" aria-labelledby={`about-tab-${tab}`}>
        {tab === 'project' && <ProjectView />}
        {tab === 'team' && <TeamView />}
        {tab === 'credits' && <CreditsView />}
        {tab === 'launcher' && <LauncherInfo />}
      </div>
    </div>
  );
}

function ProjectView() {
  return (
    <div className="s-card about-card">
      <Trans
        i18nKey="about.text"
        components={{ p: <p />, 1: <span className="accent" />, 2: <p className="about-closing" /> }}
      />
    </div>
  );
}

export function AboutEmpty() {
  const { t } = useTranslation();
  return (
    <div className="about-empty" role="status">
      {t('no_data')}
    </div>
  );
}

export function MemberAvatar({ member, className }: { member: TeamMember; className: string }) {
  const base = useApiBase();
  const [failed, setFailed] = useState(false);
  const src = resolveContentUrl(typeof member.avatar === 'string' ? member.avatar : '', base);
  return (
    <span className={className} aria-hidden="true">
      {src && !failed ? (
        <img src={src} alt="" onError={() => setFailed(true)} />
      ) : (
        memberInitial(typeof member.pseudo === 'string' ? member.pseudo : '')
      )}
    </span>
  );
}

export function TeamView() {
  const { i18n } = useTranslation();
  const team = useContentDoc('team');
  const [open, setOpen] = useState<TeamMember | null>(null);
  const categories = records<TeamCategory>(team.categories)
    .map((category) => ({ title: category.title, members: records<TeamMember>(category.members) }))
    .filter((category) => category.members.length > 0);
  if (categories.length === 0) return <AboutEmpty />;
  return (
    <div className="about-stack">
      {categories.map((category, ci) => (
        <SettingsSection key={ci} label={pickLocalized(category.title, i18n.language)}>
          <div className="member-grid">
            {category.members.map((member, mi) => (
              <button key={mi} type="button" className="member-card" onClick={() => setOpen(member)}>
                <MemberAvatar member={member} className="member-avatar-sm" />
                <span className="member-card-text">
                  <span className="about-member-name">{plainText(member.pseudo)}</span>
                  <span className="s-muted member-role-line">{pickLocalized(member.role, i18n.language)}</span>
                </span>
              </button>
            ))}
          </div>
        </SettingsSection>
      ))}
      {open && <MemberSheet member={open} onClose={() => setOpen(null)} />}
    </div>
  );
}

export function MemberSheet({ member, onClose }: { member: TeamMember; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const roles = splitRoles(pickLocalized(member.role, i18n.language));
  const description = pickLocalized(member.description, i18n.language);
  return (
    <Dialog overlayClassName="member-overlay" className="member-sheet" labelledBy="member-name" onClose={onClose}>
      <CloseButton className="member-close" label={t('about.member_close')} onClick={onClose} />
      <div className="member-head">
        <MemberAvatar member={member} className="member-avatar" />
        <div>
          <div className="member-name" id="member-name">
            {plainText(member.pseudo)}
          </div>
          {roles.length > 0 && (
            <div className="member-roles">
              {roles.map((role, i) => (
                <span key={i} className="member-role">
                  {role}
                </span>
              ))}
            </div>
          )}
        </div>
      </div>
      {description !== '' && (
        <>
          <div className="member-sep" />
          <span className="s-label">{t('about.member_description')}</span>
          <p className="member-desc">{description}</p>
        </>
      )}
    </Dialog>
  );
}

export function CreditNames({ names }: { names: string[] }) {
  return (
    <div className="credit-grid">
      {names.map((name, i) => (
        <span key={i}>{name}</span>
      ))}
    </div>
  );
}

export function CreditsView() {
  const { t } = useTranslation();
  const credits = useContentDoc('credits');
  const leaders = records<{ title?: unknown; name?: unknown }>(credits.leaders);
  const sections = records<CreditSection>(credits.sections);
  if (leaders.length === 0 && sections.length === 0) return <AboutEmpty />;
  return (
    <div className="about-stack">
      {leaders.length > 0 && (
        <SettingsSection label={t('about.credits.leaders')}>
          <div className="s-card about-list">
            {leaders.map((leader, i) => (
              <div key={i} className="leader-row">
                <span className="leader-title">{plainText(leader.title)}</span>
                <span className="leader-name">{plainText(leader.name)}</span>
              </div>
            ))}
          </div>
        </SettingsSection>
      )}
      {sections.map((section, si) => (
        <SettingsSection key={si} label={plainText(section.title)}>
          <div className="about-cards">
            {plainText(section.text) !== '' && (
              <div className="s-card">
                <p className="credit-paragraph">{plainText(section.text)}</p>
              </div>
            )}
            {records<CreditCard>(section.cards).map((card, ci) => (
              <div key={ci} className="s-card">
                <div className="s-card-title">{plainText(card.title)}</div>
                {plainText(card.text) !== '' && <p className="credit-paragraph">{plainText(card.text)}</p>}
                {nameList(card.names).length > 0 && <CreditNames names={nameList(card.names)} />}
                {records<CreditGroup>(card.groups).map((group, gi) => (
                  <div key={gi}>
                    <div className="credit-subtitle">{plainText(group.title)}</div>
                    <CreditNames names={nameList(group.names)} />
                  </div>
                ))}
              </div>
            ))}
          </div>
        </SettingsSection>
      ))}
    </div>
  );
}

type Check = { state: 'checking' } | { state: 'ok'; version: string | null } | { state: 'error' };

export function LauncherInfo() {
  const { t } = useTranslation();
  const { plugins, updater } = useShell();
  const [version, setVersion] = useState('');
  const [check, setCheck] = useState<Check>({ state: 'checking' });

  const mounted = useMounted();

  useEffect(() => {
    plugins.app_version().then(
      (v) => mounted.current && setVersion(typeof v === 'string' ? v : ''),
      () => {},
    );
    updater.check(8000).then(
      (update) => mounted.current && setCheck({ state: 'ok', version: update ? update.version : null }),
      () => mounted.current && setCheck({ state: 'error' }),
    );
  }, [plugins, updater, mounted]);

  let latest;
  if (check.state === 'checking') latest = <span className="s-muted">…</span>;
  else if (check.state === 'error') latest = <span className="s-muted">{t('about.launcher.unavailable')}</span>;
  else if (check.version)
    latest = (
      <>
        <span>{check.version}</span>
        <span className="badge badge-warn">{t('about.launcher.update_available')}</span>
      </>
    );
  else
    latest = (
      <>
        {version && <span>{version}</span>}
        <span className="badge badge-ok">
          <LineIcon size={13} strokeWidth={2.6}>
            <path d="M5 12.5l4.5 4.5L19 7.5" />
          </LineIcon>
          {t('about.launcher.up_to_date')}
        </span>
      </>
    );

  const rows: [string, React.ReactNode][] = [
    ['about.launcher.current', version],
    ['about.launcher.latest', latest],
    ['about.launcher.build', LAUNCHER_BUILD],
    ['about.launcher.platform', runningPlatform()],
    ['about.tech', TECHNOLOGIES],
  ];
  return (
    <div className="about-stack about-stack-tight">
      <div className="s-brand about-launcher-head">
        <img src={LAUNCHER_EMBLEM} alt="" width={40} height={40} />
        <span className="about-launcher-name">Quillomarch Launcher</span>
      </div>
      <div className="s-card about-list">
        {rows.map(([key, value]) => (
          <div key={key} className="info-row">
            <span className="s-muted-14">{t(key)}</span>
            <span className="info-value">{value}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
