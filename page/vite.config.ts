import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The shell serves index.html as written; keep the head in a fixed order (charset, icon, viewport,
// title, module script, stylesheet) whatever order the bundler injects its tags in.
function orderedHead(): Plugin {
  return {
    name: 'ql-ordered-head',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const script = html.match(/\s*<script type="module"[^>]*><\/script>/);
        const styles = html.match(/\s*<link rel="stylesheet"[^>]*>/g) ?? [];
        if (!script) return html;
        let out = html.replace(script[0], '');
        for (const link of styles) out = out.replace(link, '');
        const tags = [script[0], ...styles].map((t) => '\n    ' + t.trim()).join('');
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
