/// <reference types="vite/client" />
// The zh-CN catalogue: every file beside this one holds one area's entries
// (`export default { 'English': '中文' }`) and is merged here without being
// listed, so each page issue adds its own file and edits no shared one.
// Keys are the exact English a page shows; product names keep their spelling.

export type CatalogueFile = Readonly<Record<string, string>>;

export interface MergedCatalogue {
  catalogue: Map<string, string>;
  /** One line per key that two files translate differently. */
  conflicts: string[];
}

export function mergeCatalogues(files: Readonly<Record<string, CatalogueFile>>): MergedCatalogue {
  const catalogue = new Map<string, string>();
  const from = new Map<string, string>();
  const conflicts: string[] = [];
  for (const [file, entries] of Object.entries(files).sort(([a], [b]) => (a < b ? -1 : 1))) {
    for (const [english, chinese] of Object.entries(entries)) {
      const earlier = catalogue.get(english);
      if (earlier !== undefined && earlier !== chinese) {
        conflicts.push(`"${english}": ${from.get(english)} says "${earlier}", ${file} says "${chinese}"`);
        continue;
      }
      catalogue.set(english, chinese);
      from.set(english, file);
    }
  }
  return { catalogue, conflicts };
}

const modules = import.meta.glob<CatalogueFile>(['./*.ts', '!./index.ts', '!./*.test.ts'], {
  eager: true,
  import: 'default',
});

export const CATALOGUE_FILES: Readonly<Record<string, CatalogueFile>> = modules;

const merged = mergeCatalogues(modules);

export const ZH_CN_CATALOGUE: ReadonlyMap<string, string> = merged.catalogue;
export const CATALOGUE_CONFLICTS: readonly string[] = merged.conflicts;
