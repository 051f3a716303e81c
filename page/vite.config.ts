import { defineConfig, type Plugin } from 'vite';
import type { OutputBundle } from 'rolldown';
import react from '@vitejs/plugin-react';

// What the first screen draws from files: the embedded faces and the key art. Asked for by the entry
// page itself, they arrive while the main script is read and run, so the first drawing need not wait.
const FIRST_SCREEN_ART = 'src/assets/background.webp';
function firstScreenPreloads(bundle: OutputBundle | undefined): string[] {
  const tags: string[] = [];
  for (const file of Object.values(bundle ?? {})) {
    if (file.type !== 'asset') continue;
    const href = '/' + file.fileName;
    if (file.fileName.endsWith('.woff2'))
      tags.push(`<link rel="preload" as="font" type="font/woff2" crossorigin href="${href}">`);
    else if (file.originalFileNames.some((name) => name.endsWith(FIRST_SCREEN_ART)))
      tags.push(`<link rel="preload" as="image" href="${href}">`);
  }
  return tags.sort();
}

// The shell serves index.html as written; keep the head in a fixed order (charset, icon, viewport,
// title, module script, stylesheet, then the first screen's preloads) whatever order the bundler
// injects its tags in.
function orderedHead(): Plugin {
  return {
    name: 'ql-ordered-head',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const script = html.match(/\s*<script type="module"[^>]*><\/script>/);
        const styles = html.match(/\s*<link rel="stylesheet"[^>]*>/g) ?? [];
        if (!script) return html;
        let out = html.replace(script[0], '');
        for (const link of styles) out = out.replace(link, '');
        const tags = [script[0], ...styles, ...firstScreenPreloads(ctx.bundle)]
          .map((t) => '\n    ' + t.trim())
          .join('');
        return out.replace(/(<title>[^<]*<\/title>)/, `$1${tags}`);
      },
    },
  };
}

export default defineConfig({
  // Several build folders may build the page at once; each passes its own cache folder.
  cacheDir: process.env.QL_VITE_CACHE ?? 'node_modules/.vite',
  plugins: [react(), orderedHead()],
  build: {
    // Every picture and font stays a file of its own under assets/.
    assetsInlineLimit: 0,
    sourcemap: false,
  },
});
