// The text lookup: both tables compiled in, the language detected from local storage and then the
// web view's languages, plurals by the platform's plural rules.
import i18next, { type i18n } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import { en } from './en';
import { fr } from './fr';

export const TEXT_TABLES = { en, fr } as const;
export type TableCode = keyof typeof TEXT_TABLES;
export const TABLE_CODES: readonly TableCode[] = ['en', 'fr'];

// Where the lookup keeps the current language between starts.
export const LANGUAGE_STORAGE_KEY = 'quillomarch_language';

export function createTextLookup(): i18n {
  const lookup = i18next.createInstance();
  lookup
    .use(LanguageDetector)
    .use(initReactI18next)
    .init({
      resources: { en: { translation: en }, fr: { translation: fr } },
      fallbackLng: 'en',
      // Whatever the detector answers is taken as is (de-DE stays de-DE and reads the English table).
      load: 'all',
      initAsync: false,
      returnObjects: true,
      interpolation: { escapeValue: false },
      detection: {
        order: ['localStorage', 'navigator'],
        lookupLocalStorage: LANGUAGE_STORAGE_KEY,
        caches: ['localStorage'],
      },
      saveMissing: true,
      missingKeyHandler: (languages, _namespace, key) =>
        console.warn(`Missing text "${key}" for ${[languages].flat().join(', ')}`),
      react: { useSuspense: false },
    });
  return lookup;
}

// The table code a language selects: the code itself or its primary subtag followed by "-" (fr-CA
// selects fr), else English.
export function tableCodeFor(language: string | undefined): TableCode {
  for (const code of TABLE_CODES) if (language === code || language?.startsWith(code + '-')) return code;
  return 'en';
}
