// Draws one diagram or one formula, for a display that shows a single one inline.
'use strict';

(() => {
  let renderId = 0;

  function post(message) {
    const webview = window.chrome && window.chrome.webview;
    if (webview) webview.postMessage(message);
  }

  // request: { kind: "mermaid" | "math", source, theme: "dark" | "light", display (math only) }
  async function render(request) {
    const id = ++renderId;
    const dark = request.theme === 'dark';
    const source = String(request.source ?? '');
    const target = document.getElementById('inline');
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
    if (request.kind === 'mermaid') {
      mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: dark ? 'dark' : 'default' });
      try {
        const { svg } = await mermaid.render(`inline-diagram-${id}`, source);
        if (id === renderId) target.innerHTML = svg;
      } catch {
        if (id === renderId) target.textContent = source;
      }
    } else {
      try {
        katex.render(source, target, { displayMode: request.display !== false, throwOnError: false });
      } catch {
        target.textContent = source;
      }
    }
    if (id === renderId) post({ type: 'rendered' });
  }

  mermaid.initialize({ startOnLoad: false, securityLevel: 'strict' });
  document.addEventListener('DOMContentLoaded', () => post({ type: 'ready' }));
  window.MDInline = Object.freeze({ render });
})();
