// Typed views of the content documents ("team", "credits", "news") for the screens that read them whole.
import {
  pickLocalized as pickLocalizedText,
  resolveContentUrl,
  useApiBase,
  useContentDoc as useUntypedContentDoc,
} from './contentStore';

export type LocalizedText = string | Record<string, string | null | undefined>;

export interface TeamMember {
  pseudo: string;
  avatar: string;
  role: LocalizedText;
  description: LocalizedText;
}
export interface TeamCategory {
  title: LocalizedText;
  members: TeamMember[];
}
export interface TeamDoc {
  version: number;
  categories: TeamCategory[];
}
export interface CreditGroup {
  title: string;
  names: string[];
}
export interface CreditCard {
  title: string;
  text?: string;
  names?: string[];
  groups?: CreditGroup[];
}
export interface CreditSection {
  title: string;
  text?: string;
  cards?: CreditCard[];
}
export interface CreditsDoc {
  version: number;
  leaders?: { title: string; name: string }[];
  sections: CreditSection[];
}
export interface NewsDoc {
  version: number;
  items: unknown[];
}
export interface ContentDocs {
  news: NewsDoc;
  team: TeamDoc;
  credits: CreditsDoc;
}
export type ContentName = keyof ContentDocs;

const EMPTY: ContentDocs = {
  news: { version: 0, items: [] },
  team: { version: 0, categories: [] },
  credits: { version: 0, leaders: [], sections: [] },
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// The shape a screen reads; a document of another shape reads as empty.
export function hasShape(name: ContentName, data: unknown): boolean {
  if (!isObject(data)) return false;
  switch (name) {
    case 'news':
      return Array.isArray(data.items);
    case 'team':
      return Array.isArray(data.categories);
    case 'credits':
      // Odd leaders are skipped where they are shown; they do not cost the sections.
      return Array.isArray(data.sections);
  }
}

// The page's one content store, typed for the screens that read a whole document.
export function useContentDoc<N extends ContentName>(name: N): ContentDocs[N] {
  const doc = useUntypedContentDoc(name);
  return hasShape(name, doc) ? (doc as unknown as ContentDocs[N]) : EMPTY[name];
}

export { useApiBase, resolveContentUrl };

export function pickLocalized(value: LocalizedText | null | undefined, language: string | undefined): string {
  return pickLocalizedText(value, language ?? '');
}

// The launcher's build number, shown in the footer and the about tab.
export const LAUNCHER_BUILD = '20261003';
