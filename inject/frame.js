// The title bar and the start of the shell script. Joined last: the start builds every part, in
// the order their elements follow one another in the body.

const TitleBar = (() => {
  const { tr } = Strings;

  const ICON_MIN = [['path', { d: 'M5 12H19' }]];
  const ICON_MAX = [['rect', { x: '4', y: '4', width: '16', height: '16', rx: '2.5' }]];
  const ICON_CLOSE = [['path', { d: 'M18 6L6 18M6 6L18 18' }]];

  const FRAME_CSS = [
    'body{padding-top:42px!important;box-sizing:border-box!important;}',
    '#md-tb,#md-tb *,#md-ap,#md-ap *,#md-ov,#md-ov *{box-sizing:border-box;}',
    '#md-tb{position:fixed;top:0;left:0;right:0;width:100%;height:42px;z-index:2147483000;display:flex;align-items:center;',
    'margin:0;padding:0;background:#050505;border-bottom:1px solid rgba(255,255,255,.055);',
    'font-family:Inter,system-ui,-apple-system,sans-serif;line-height:normal;-webkit-user-select:none;user-select:none;}',
    ':root.light #md-tb{background:#ffffff;border-bottom-color:rgba(0,0,0,.08);}',
    '#md-brand{display:flex;align-items:center;gap:11px;height:100%;padding:0 16px;flex-shrink:0;}',
    '#md-brand img{width:21px;height:21px;object-fit:contain;pointer-events:none;}',
    '#md-brand span{color:#EFEFEF;font-size:13.5px;font-weight:600;letter-spacing:-.005em;white-space:nowrap;pointer-events:none;}',
    ':root.light #md-brand span{color:#171717;}',
    '#md-drag{flex:1;height:100%;}',
    '.md-wb{width:46px;height:42px;flex-shrink:0;display:flex;align-items:center;justify-content:center;margin:0;padding:0;',
    'color:#8f8f8f;background:none;border:0;border-radius:0;cursor:pointer;transition:background .12s ease,color .12s ease;}',
    '.md-wb svg{pointer-events:none;}',
    '.md-wb:hover{background:rgba(255,255,255,.06);color:#efefef;}',
    '.md-wb.md-close:hover{background:#c0303a;color:#fff;}',
    ':root.light .md-wb{color:#6b6b6b;}',
    ':root.light .md-wb:hover,:root.light .md-wb.md-close:hover{background:rgba(0,0,0,.05);color:#171717;}',
    '#md-tb button:focus,#md-tb [tabindex]:focus,#md-ap button:focus,#md-ap [tabindex]:focus{outline:none;}',
    ':root[data-md-kb] #md-tb button:focus,:root[data-md-kb] #md-tb [tabindex]:focus,',
    ':root[data-md-kb] #md-ap button:focus,:root[data-md-kb] #md-ap [tabindex]:focus',
    '{outline:2px solid #efefef;outline-offset:-2px;}',
    ':root.light[data-md-kb] #md-tb button:focus,:root.light[data-md-kb] #md-tb [tabindex]:focus,',
    ':root.light[data-md-kb] #md-ap button:focus,:root.light[data-md-kb] #md-ap [tabindex]:focus{outline-color:#171717;}'
  ].join('');

  const windowButtons = {};

  function dragRegion(element) {
    element.setAttribute('data-shell-drag-region', '');
    return element;
  }

  function windowButton(id, className, size, strokeWidth, shapes) {
    const button = make('button', id, className);
    button.type = 'button';
    button.appendChild(drawIcon(size, strokeWidth, shapes));
    windowButtons[id] = button;
    return button;
  }

  function build() {
    const bar = make('div', 'md-tb');
    const brand = dragRegion(make('div', 'md-brand'));
    const logo = dragRegion(make('img'));
    logo.src = '/assets/logo.png';
    logo.alt = '';
    const name = dragRegion(make('span'));
    name.textContent = 'Mirel Mail';
    brand.append(logo, name);
    bar.append(brand, dragRegion(make('div', 'md-drag')),
      windowButton('md-min', 'md-wb', 14, 1.9, ICON_MIN),
      windowButton('md-max', 'md-wb', 12, 2, ICON_MAX),
      windowButton('md-close', 'md-wb md-close', 14, 1.9, ICON_CLOSE));
    bodyOf(doc).appendChild(bar);

    const inDragRegion = target => target instanceof Element && closest(target, '#md-brand, #md-drag') !== null;
    listen(doc, 'mousedown', event => {
      if (event.button === 0 && inDragRegion(event.target))
        invokeQuietly('win_start_drag');
    }, true);
    listen(doc, 'dblclick', event => {
      if (inDragRegion(event.target))
        invokeQuietly('win_toggle_maximize');
    }, true);

    for (const [id, command] of [['md-min', 'win_minimize'], ['md-max', 'win_toggle_maximize'], ['md-close', 'win_hide']])
      windowButtons[id].addEventListener('click', () => invokeQuietly(command));
  }

  // The window buttons show only an icon: their tooltip is also their accessible name.
  function applyLang() {
    for (const [id, key] of [['md-min', 'tb_min'], ['md-max', 'tb_max'], ['md-close', 'tb_close']]) {
      windowButtons[id].title = tr(key);
      windowButtons[id].setAttribute('aria-label', tr(key));
    }
  }

  return { css: FRAME_CSS, build, applyLang };
})();

const BODY_POLL_MS = 10;
const PARTS = [TitleBar, Picker, Settings];

function installStyles() {
  const style = make('style', 'md-style');
  style.textContent = PARTS.map(part => part.css).join('');
  (headOf(doc) || root).appendChild(style);
}

function applyLang() {
  for (const part of PARTS)
    part.applyLang();
}

function watchLang() {
  new MutationObserver(applyLang).observe(root, { attributes: true, attributeFilter: ['lang'] });
}

function markKeyboardUse() {
  listen(doc, 'keydown', event => {
    if (event.key === 'Tab')
      root.setAttribute('data-md-kb', '');
  }, true);
  listen(doc, 'mousedown', () => root.removeAttribute('data-md-kb'), true);
}

function start() {
  if (!bodyOf(doc)) {
    setTimeout(start, BODY_POLL_MS);
    return;
  }
  // The shell adds this script to every document of the mail view; it must build only once.
  if (elementById(doc, 'md-tb'))
    return;

  markKeyboardUse();
  invokeQuietly('sync_ui_theme', { theme: root.classList.contains('light') ? 'light' : 'dark' });
  Notifications.install();

  installStyles();
  for (const part of PARTS)
    part.build();
  applyLang();
  watchLang();

  Picker.startAnchorSearch();
  Settings.ensureEntry();
}

start();
