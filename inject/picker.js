// The account picker: opens upward from the mail application's own account avatar and lists the
// shell's saved accounts, with switching, removing, adding and blurred names.
//
// For assistive technology the picker is a menu opened by its anchor: each account is a radio
// item (checked for the active one) named by its address, or by a neutral name while names are
// hidden, and its remove button is an item of its own. The arrow keys, Home and End move through
// the items, Enter and Space activate one, Escape and Tab close the menu and give the focus back
// to the anchor.

const Picker = (() => {
  const { tr } = Strings;

  const AVATAR_PALETTE = ['#7c6adf', '#4f8fdb', '#3fa872', '#d0904a', '#c9587a', '#5cb0b0'];
  const NAMES_HIDDEN_KEY = 'mirel_md_names_hidden';
  const ANCHOR_MAX_WIDTH = 60;
  const ANCHOR_BOTTOM_BAND = 140;

  const ICON_PLUS = [['path', { d: 'M12 5V19M5 12H19' }]];
  const ICON_TICK = [['polyline', { points: '20 6 9 17 4 12' }]];
  const ICON_BIN = [
    ['polyline', { points: '3 6 5 6 21 6' }],
    ['path', { d: 'M19 6L18 20A2 2 0 0 1 16 22H8A2 2 0 0 1 6 20L5 6' }],
    ['path', { d: 'M10 11V17M14 11V17' }],
    ['path', { d: 'M9 6V4A1 1 0 0 1 10 3H14A1 1 0 0 1 15 4V6' }]
  ];
  const ICON_EYE = [
    ['path', { d: 'M2 12C2 12 5.5 5 12 5C18.5 5 22 12 22 12C22 12 18.5 19 12 19C5.5 19 2 12 2 12Z' }],
    ['circle', { cx: '12', cy: '12', r: '3' }]
  ];
  const ICON_EYE_OFF = [
    ['path', { d: 'M17.94 17.94A10.07 10.07 0 0 1 12 19C5.5 19 2 12 2 12A18.45 18.45 0 0 1 6.06 6.06' }],
    ['path', { d: 'M9.9 5.24A9.12 9.12 0 0 1 12 5C18.5 5 22 12 22 12A18.5 18.5 0 0 1 19.84 15.19' }],
    ['path', { d: 'M14.12 14.12A3 3 0 1 1 9.88 9.88' }],
    ['path', { d: 'M3 3L21 21' }]
  ];

  const PICKER_CSS = [
    '#md-ap{position:fixed;z-index:2147483200;width:250px;box-sizing:border-box;background:#0f0f0f;border:1px solid #1f1f1f;',
    'border-radius:9px;box-shadow:0 20px 60px rgba(0,0,0,.55);font-family:Inter,system-ui,sans-serif;display:none;',
    'overflow:hidden;-webkit-user-select:none;user-select:none;text-align:left;line-height:normal;}',
    ':root.light #md-ap{background:#ffffff;border-color:#d7d7d7;box-shadow:0 20px 60px rgba(0,0,0,.18);}',
    '#md-ap.md-show{display:block;animation:md-ap-in .16s cubic-bezier(.2,.8,.2,1);}',
    '@keyframes md-ap-in{from{opacity:0;transform:translateY(10px);}to{opacity:1;transform:none;}}',
    '.md-ap-hd{display:flex;align-items:center;justify-content:space-between;padding:9px 12px;border-bottom:1px solid #1f1f1f;}',
    ':root.light .md-ap-hd{border-bottom-color:#e3e3e3;}',
    '.md-ap-hd span{font-size:10.5px;font-weight:600;letter-spacing:.14em;text-transform:uppercase;color:#7d7d7d;}',
    ':root.light .md-ap-hd span{color:#606060;}',
    '.md-ap-eye{width:26px;height:26px;border-radius:6px;color:#8f8f8f;background:none;border:0;padding:0;margin:0;',
    'display:flex;align-items:center;justify-content:center;cursor:pointer;}',
    '.md-ap-eye:hover{background:#181818;color:#efefef;}',
    ':root.light .md-ap-eye{color:#6b6b6b;}',
    ':root.light .md-ap-eye:hover{background:#f0f0f0;color:#171717;}',
    '.md-ap-list{max-height:280px;overflow-y:auto;padding:6px;}',
    '.md-ap-list::-webkit-scrollbar{width:8px;}',
    '.md-ap-list::-webkit-scrollbar-track{background:transparent;}',
    '.md-ap-list::-webkit-scrollbar-thumb{background:#353535;border-radius:999px;}',
    ':root.light .md-ap-list::-webkit-scrollbar-thumb{background:#c7c7c7;}',
    '.md-ap-row{display:flex;align-items:center;gap:10px;padding:8px;border-radius:6px;cursor:pointer;}',
    '.md-ap-row:hover{background:#181818;}',
    ':root.light .md-ap-row:hover{background:#f5f5f5;}',
    '.md-ap-av{width:28px;height:28px;border-radius:50%;box-sizing:border-box;background-color:#1c1c1c;border:1px solid #2a2a2a;',
    'display:flex;align-items:center;justify-content:center;color:#d8d4cc;font-size:12px;font-weight:600;flex-shrink:0;',
    'background-size:cover;background-position:center;background-repeat:no-repeat;}',
    '.md-ap-name{flex:1;min-width:0;font-size:13px;color:#efefef;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;}',
    ':root.light .md-ap-name{color:#171717;}',
    '#md-ap.md-blur .md-ap-name{filter:blur(5px);-webkit-user-select:none;user-select:none;}',
    '.md-ap-check{display:flex;color:#efefef;flex-shrink:0;}',
    ':root.light .md-ap-check{color:#171717;}',
    '.md-ap-rm{width:20px;height:20px;border-radius:5px;color:#7d7d7d;background:none;border:0;padding:0;margin:0;',
    'display:flex;align-items:center;justify-content:center;flex-shrink:0;cursor:pointer;visibility:hidden;}',
    '.md-ap-row:hover .md-ap-rm{visibility:visible;}',
    '.md-ap-rm:hover{background:#232323;color:#f87171;}',
    ':root.light .md-ap-rm{color:#6b6b6b;}',
    ':root.light .md-ap-rm:hover{background:#eaeaea;color:#b4232b;}',
    '.md-ap-add{display:flex;align-items:center;gap:10px;padding:11px 12px;border-top:1px solid #1f1f1f;cursor:pointer;',
    'color:#a3a3a3;font-size:13px;}',
    '.md-ap-add:hover{background:#181818;color:#efefef;}',
    ':root.light .md-ap-add{border-top-color:#e3e3e3;color:#575757;}',
    ':root.light .md-ap-add:hover{background:#f5f5f5;color:#171717;}',
    '.md-ap-row:focus-within .md-ap-rm{visibility:visible;}'
  ].join('');

  let picker = null;
  let pickerList = null;
  let pickerHeading = null;
  let pickerAddLabel = null;
  let eyeButton = null;
  let namesHidden = true;
  const pictureCache = new Map();
  let anchor = null;
  // Set while the picker was opened from the keyboard and its rows have not arrived yet: the
  // first account then takes the focus.
  let focusFirstOnRender = false;

  const ITEM_SELECTOR = '[role^="menuitem"]';

  function build() {
    picker = make('div', 'md-ap');
    picker.setAttribute('role', 'menu');
    const header = make('div', null, 'md-ap-hd');
    header.setAttribute('role', 'none');
    pickerHeading = make('span');
    pickerHeading.setAttribute('aria-hidden', 'true');
    eyeButton = make('button', 'md-ap-eye', 'md-ap-eye');
    eyeButton.type = 'button';
    menuItem(eyeButton, 'menuitem');
    header.append(pickerHeading, eyeButton);
    pickerList = make('div', 'md-ap-list', 'md-ap-list');
    pickerList.setAttribute('role', 'none');
    const add = make('div', 'md-ap-add', 'md-ap-add');
    menuItem(add, 'menuitem');
    pickerAddLabel = make('span');
    add.append(drawIcon(14, 2, ICON_PLUS), pickerAddLabel);
    add.addEventListener('click', () => {
      closePicker();
      invokeQuietly('add_account');
    });
    picker.append(header, pickerList, add);
    bodyOf(doc).appendChild(picker);
    readNamesHidden();
    wireEyeButton();
    listen(picker, 'keydown', onMenuKey);

    listen(doc, 'click', event => {
      if (!picker.classList.contains('md-show'))
        return;
      const target = event.target;
      if (target instanceof Node && (picker.contains(target) || (anchor && contains(anchor, target))))
        return;
      closePicker();
    });
  }

  function readNamesHidden() {
    try {
      namesHidden = localStorage.getItem(NAMES_HIDDEN_KEY) !== '0';
    } catch {
      namesHidden = true;
    }
  }

  function applyBlurState() {
    picker.classList.toggle('md-blur', namesHidden);
    eyeButton.replaceChildren(drawIcon(14, 1.9, namesHidden ? ICON_EYE : ICON_EYE_OFF));
    eyeButton.title = tr(namesHidden ? 'ap_show' : 'ap_hide');
    eyeButton.setAttribute('aria-label', eyeButton.title);
    labelRows();
  }

  function applyLang() {
    pickerHeading.textContent = tr('ap_accounts');
    picker.setAttribute('aria-label', pickerHeading.textContent);
    pickerAddLabel.textContent = tr('ap_add');
    applyBlurState();
  }

  function wireEyeButton() {
    eyeButton.addEventListener('click', event => {
      event.stopPropagation();
      namesHidden = !namesHidden;
      try {
        localStorage.setItem(NAMES_HIDDEN_KEY, namesHidden ? '1' : '0');
      } catch {}
      applyBlurState();
    });
  }

  // An avatar that is small and near the bottom of the window: the application's own account
  // button in its footer.
  function findAccountFooter() {
    const candidates = selectAllInDocument(doc, 'img, [class*="avatar" i]');
    const limit = window.innerHeight - ANCHOR_BOTTOM_BAND;
    for (const candidate of candidates) {
      if (closest(candidate, '#md-tb, #md-ov, #md-ap'))
        continue;
      const box = boxOf(candidate);
      if (box.width > 0 && box.width < ANCHOR_MAX_WIDTH && box.top > limit)
        return closest(candidate, 'button, [role="button"], a, div') || candidate;
    }
    return null;
  }

  function injectAccountTrigger(found) {
    anchor = found;
    styleOf(anchor).cursor = 'pointer';
    listen(anchor, 'click', event => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (picker.classList.contains('md-show'))
        closePicker();
      else
        openPicker();
    }, true);
    describeAnchor();
    // Enter and Space open the menu with the focus in it; the key's own action (a button's
    // click) is cancelled, so that it does not toggle the menu a second time.
    listen(anchor, 'keydown', event => {
      if (event.key === 'Escape' && picker.classList.contains('md-show')) {
        event.preventDefault();
        event.stopImmediatePropagation();
        closePicker();
        return;
      }
      if (!isActivationKey(event.key) && event.key !== 'ArrowUp')
        return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (picker.classList.contains('md-show')) {
        closePicker();
      } else {
        focusFirstOnRender = true;
        openPicker();
      }
    }, true);
    listen(anchor, 'keyup', event => {
      if (event.key === ' ')
        event.preventDefault();
    }, true);
  }

  // The anchor is the mail application's element: it gets the attributes of a menu button and,
  // when it is not focusable by itself, a place in the tab order.
  function describeAnchor() {
    const tag = tagNameOf(anchor);
    const focusable = tag === 'BUTTON' || (tag === 'A' && hasAttribute(anchor, 'href')) || hasAttribute(anchor, 'tabindex');
    if (!focusable)
      setAttribute(anchor, 'tabindex', '0');
    if (tag !== 'BUTTON' && !hasAttribute(anchor, 'role'))
      setAttribute(anchor, 'role', 'button');
    setAttribute(anchor, 'aria-haspopup', 'menu');
    setAttribute(anchor, 'aria-controls', 'md-ap');
    setAttribute(anchor, 'aria-expanded', 'false');
  }

  function isActivationKey(key) {
    return key === 'Enter' || key === ' ';
  }

  function menuItem(element, role) {
    element.setAttribute('role', role);
    element.tabIndex = -1;
    return element;
  }

  // The items the arrow keys move through: every item that is shown (a row's remove button only
  // while the row holds the focus or the pointer, as it is drawn).
  function menuItems() {
    return [...picker.querySelectorAll(ITEM_SELECTOR)].filter(item => getComputedStyle(item).visibility !== 'hidden');
  }

  function onMenuKey(event) {
    const items = menuItems();
    const current = items.indexOf(activeElementOf(doc));
    let next = -1;
    if (event.key === 'ArrowDown')
      next = current < 0 ? 0 : (current + 1) % items.length;
    else if (event.key === 'ArrowUp')
      next = current < 0 ? items.length - 1 : (current - 1 + items.length) % items.length;
    else if (event.key === 'Home')
      next = 0;
    else if (event.key === 'End')
      next = items.length - 1;
    if (next >= 0 && items.length > 0) {
      event.preventDefault();
      items[next].focus();
      return;
    }
    if (isActivationKey(event.key) && current >= 0) {
      event.preventDefault();
      items[current].click();
    } else if (event.key === 'Escape' || isTabKey(event)) {
      // Escape stays with the menu: the overlay's listener on the document must not see it.
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
      }
      closePicker();
      if (anchor)
        focusElement(anchor);
    }
  }

  function startAnchorSearch() {
    retryUntilFound(() => {
      const found = findAccountFooter();
      if (found)
        injectAccountTrigger(found);
      return found !== null;
    });
  }

  function placePicker() {
    const box = boxOf(anchor);
    picker.style.left = Math.round(box.left) + 'px';
    picker.style.bottom = Math.round(window.innerHeight - box.top + 6) + 'px';
    picker.style.top = '';
    picker.style.right = '';
  }

  function openPicker() {
    placePicker();
    picker.classList.add('md-show');
    setAttribute(anchor, 'aria-expanded', 'true');
    invoke('list_accounts').then(renderAccounts, () => {});
  }

  function closePicker() {
    picker.classList.remove('md-show');
    focusFirstOnRender = false;
    if (anchor)
      setAttribute(anchor, 'aria-expanded', 'false');
  }

  // Each account item is named by its address, or by its place in the list while names are
  // hidden; its remove button by the same name.
  function labelRows() {
    let number = 0;
    for (const row of pickerList.children) {
      number++;
      const item = row.querySelector('.md-ap-name');
      const label = namesHidden ? tr('ap_account').replace('{n}', String(number)) : item.textContent;
      item.setAttribute('aria-label', label);
      const remove = row.querySelector('.md-ap-rm');
      if (remove) {
        remove.title = tr('ap_remove');
        remove.setAttribute('aria-label', remove.title + ' ' + label);
      }
    }
  }

  function avColor(name) {
    let h = 0;
    for (let i = 0; i < name.length; i++)
      h = (h * 31 + name.charCodeAt(i)) % 4294967296;
    return AVATAR_PALETTE[h % AVATAR_PALETTE.length];
  }

  function initialOf(name) {
    return name ? String.fromCodePoint(name.codePointAt(0)).toUpperCase() : '?';
  }

  // Only an https: address or an image data address is shown; anything else counts as none.
  function safePictureAddress(value) {
    if (typeof value !== 'string' || value === '')
      return null;
    if (/^data:image\//i.test(value))
      return value;
    try {
      const url = new URL(value);
      return url.protocol === 'https:' ? url.href : null;
    } catch {
      return null;
    }
  }

  // A CSS string literal that no value can leave: quotes, backslashes and line breaks are escaped.
  function cssString(value) {
    return '"' + value.replace(/["\\\u0000-\u001f\u007f]/g, c => '\\' + c.charCodeAt(0).toString(16) + ' ') + '"';
  }

  function readSession() {
    try {
      const user = JSON.parse(localStorage.getItem('mirel_user'));
      if (user && typeof user.username === 'string' && user.username
          && typeof user.session_token === 'string' && user.session_token)
        return user;
    } catch {}
    return null;
  }

  function fetchPfp(username) {
    if (pictureCache.has(username))
      return Promise.resolve(pictureCache.get(username));
    const session = readSession();
    if (!session)
      return Promise.resolve(null);
    const address = '/api/get-pfp?user=' + encodeURIComponent(username) + '&viewer=' + encodeURIComponent(session.username);
    return fetch(address, { headers: { 'X-Session-Token': session.session_token } })
      .then(response => {
        if (!response.ok)
          return null;
        return response.json().then(data => (data && typeof data === 'object' ? safePictureAddress(data.pfp) : null));
      })
      .then(picture => {
        pictureCache.set(username, picture);
        return picture;
      }, () => null);
  }

  function renderAccounts(accounts) {
    if (!Array.isArray(accounts))
      return;
    // A list rendered again after a removal takes back the focus it held.
    const refocus = focusFirstOnRender || pickerList.contains(activeElementOf(doc));
    focusFirstOnRender = false;
    pickerList.replaceChildren();
    for (const account of accounts) {
      const username = account && typeof account.username === 'string' ? account.username : '';
      const row = make('div', null, 'md-ap-row');
      row.setAttribute('role', 'none');
      const avatar = make('div', null, 'md-ap-av');
      avatar.setAttribute('aria-hidden', 'true');
      avatar.style.backgroundColor = avColor(username);
      avatar.style.color = '#0a0a0a';
      avatar.textContent = initialOf(username);
      fetchPfp(username).then(picture => {
        if (!picture)
          return;
        avatar.style.setProperty('background-image', 'url(' + cssString(picture) + ')');
        avatar.textContent = '';
      });
      const name = make('span', null, 'md-ap-name');
      name.textContent = username + '@' + MD_MAIL_DOMAIN;
      menuItem(name, 'menuitemradio');
      const active = account && account.active === true;
      name.setAttribute('aria-checked', active ? 'true' : 'false');
      row.append(avatar, name);
      if (active) {
        const check = make('span', null, 'md-ap-check');
        check.setAttribute('aria-hidden', 'true');
        check.appendChild(drawIcon(14, 2.2, ICON_TICK));
        row.appendChild(check);
      } else {
        const remove = make('button', null, 'md-ap-rm');
        remove.type = 'button';
        remove.title = tr('ap_remove');
        menuItem(remove, 'menuitem');
        remove.appendChild(drawIcon(13, 2, ICON_BIN));
        remove.addEventListener('click', event => {
          event.stopPropagation();
          invoke('remove_account', { username }).then(renderAccounts, () => {});
        });
        row.appendChild(remove);
        row.addEventListener('click', () => {
          invoke('switch_account', { username }).then(closePicker, () => {});
        });
      }
      pickerList.appendChild(row);
    }
    labelRows();
    const first = pickerList.querySelector(ITEM_SELECTOR);
    if (refocus && first && picker.classList.contains('md-show'))
      first.focus();
  }

  return { css: PICKER_CSS, build, applyLang, startAnchorSearch };
})();
