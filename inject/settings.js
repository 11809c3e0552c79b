// The "App Settings" overlay and its entry in the mail application's own navigation, placed right
// after the application's "Support" entry and made from a copy of it.
//
// For assistive technology the overlay is a modal dialog labelled by its title: it takes the
// focus when it opens, keeps Tab inside itself, and gives the focus back to the settings entry
// when it closes. Each switch is a switch named by its row's title; a switch that flips back and
// an armed button are announced through a polite live region of the shell's own.

const Settings = (() => {
  const { tr } = Strings;

  const ARM_TIMEOUT_MS = 4000;
  const ROW_CLIMB_LIMIT = 8;
  const SIBLINGS_OF_A_LIST = 4;

  const ICON_CROSS = [['path', { d: 'M18 6L6 18M6 6L18 18' }]];
  const ICON_GEAR = [
    ['circle', { cx: '12', cy: '12', r: '3' }],
    ['path', { d: 'M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 0 1 0 2.83 2 2 0 0 1-2.83 0l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 0 1-2 2 2 2 0 0 1-2-2v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 0 1-2.83 0 2 2 0 0 1 0-2.83l.06-.06a1.65 1.65 0 0 0 .33-1.82 1.65 1.65 0 0 0-1.51-1H3a2 2 0 0 1-2-2 2 2 0 0 1 2-2h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 0 1 0-2.83 2 2 0 0 1 2.83 0l.06.06a1.65 1.65 0 0 0 1.82.33H9a1.65 1.65 0 0 0 1-1.51V3a2 2 0 0 1 2-2 2 2 0 0 1 2 2v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 0 1 2.83 0 2 2 0 0 1 0 2.83l-.06.06a1.65 1.65 0 0 0-.33 1.82V9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 0 1 2 2 2 2 0 0 1-2 2h-.09a1.65 1.65 0 0 0-1.51 1z' }]
  ];

  // Groups in display order: heading id, heading key, row ids.
  const SETTINGS_GROUPS = [
    ['md-gl-security', 'sec_security', ['md-capture', 'md-lock', 'md-clear']],
    ['md-gl-startup', 'sec_startup', ['md-autostart', 'md-hidden']],
    ['md-gl-window', 'sec_window', ['md-tray', 'md-notif', 'md-test']],
    ['md-gl-data', 'sec_data', ['md-folder', 'md-signout', 'md-wipe']],
    ['md-gl-danger', 'sec_danger', ['md-delete']]
  ];

  // Switch rows: title and subtitle keys.
  const ROW_I18N = {
    'md-capture': ['sec_capture_t', 'sec_capture_s'],
    'md-lock': ['sec_lock_t', 'sec_lock_s'],
    'md-clear': ['sec_forget_t', 'sec_forget_s'],
    'md-autostart': ['sec_autostart_t', 'sec_autostart_s'],
    'md-hidden': ['sec_hidden_t', 'sec_hidden_s'],
    'md-tray': ['sec_tray_t', 'sec_tray_s'],
    'md-notif': ['sec_notif_t', 'sec_notif_s']
  };

  // Button rows: title, subtitle and button keys.
  const ROWBTN_I18N = {
    'md-test': ['sec_test_t', 'sec_test_s', 'btn_send'],
    'md-folder': ['sec_folder_t', 'sec_folder_s', 'btn_open'],
    'md-signout': ['sec_signout_t', 'sec_signout_s', 'btn_signout'],
    'md-wipe': ['sec_wipe_t', 'sec_wipe_s', 'btn_wipe'],
    'md-delete': ['sec_delete_t', 'sec_delete_s', 'btn_delete']
  };

  // The settings member each switch shows.
  const SWITCH_MEMBERS = {
    'md-capture': 'screen_capture_block',
    'md-lock': 'lock_on_close',
    'md-clear': 'clear_session_on_quit',
    'md-autostart': 'autostart',
    'md-hidden': 'start_hidden',
    'md-tray': 'close_to_tray',
    'md-notif': 'notifications'
  };

  const SETTINGS_CSS = [
    '#md-ov{position:fixed;top:42px;bottom:0;left:0;right:0;width:100%;z-index:2147482000;display:none;overflow-y:auto;',
    'background:#050505;-webkit-user-select:none;user-select:none;text-align:left;line-height:normal;}',
    ':root.light #md-ov{background:#ffffff;}',
    '#md-ov.md-show{display:flex;justify-content:center;align-items:flex-start;animation:md-ov-in .14s ease;}',
    '@keyframes md-ov-in{from{opacity:0;}to{opacity:1;}}',
    '#md-ov::-webkit-scrollbar{width:8px;}',
    '#md-ov::-webkit-scrollbar-track{background:transparent;}',
    '#md-ov::-webkit-scrollbar-thumb{background:#353535;border-radius:999px;}',
    ':root.light #md-ov::-webkit-scrollbar-thumb{background:#c7c7c7;}',
    '.md-card{width:100%;max-width:640px;padding:0 28px 40px;font-family:Inter,system-ui,sans-serif;}',
    '.md-hd{display:flex;align-items:center;justify-content:space-between;padding:28px 0 18px;border-bottom:1px solid #1f1f1f;',
    'margin-bottom:6px;}',
    ':root.light .md-hd{border-bottom-color:#e3e3e3;}',
    '.md-hd b{display:block;font-size:15px;font-weight:600;color:#efefef;}',
    ':root.light .md-hd b{color:#171717;}',
    '.md-hd .md-sub{display:block;font-size:12px;color:#7d7d7d;margin-top:3px;font-weight:400;}',
    ':root.light .md-hd .md-sub{color:#606060;}',
    '.md-x{width:30px;height:30px;border-radius:6px;color:#8f8f8f;background:none;border:0;padding:0;margin:0;cursor:pointer;',
    'flex-shrink:0;display:flex;align-items:center;justify-content:center;}',
    '.md-x:hover{background:#181818;color:#efefef;}',
    ':root.light .md-x{color:#6b6b6b;}',
    ':root.light .md-x:hover{background:#f0f0f0;color:#171717;}',
    '.md-gl{font-size:10.5px;font-weight:600;letter-spacing:.14em;text-transform:uppercase;color:#7d7d7d;padding:22px 0 10px;}',
    ':root.light .md-gl{color:#606060;}',
    '.md-rows{border:1px solid #1f1f1f;border-radius:8px;overflow:hidden;}',
    ':root.light .md-rows{border-color:#e3e3e3;}',
    '.md-row{display:flex;align-items:center;gap:16px;padding:14px 16px;border-top:1px solid #1f1f1f;margin:0;}',
    '.md-row:first-child{border-top:0;}',
    ':root.light .md-row{border-top-color:#e3e3e3;}',
    ':root.light .md-row:first-child{border-top:0;}',
    '.md-rt{flex:1;min-width:0;}',
    '.md-rt b{display:block;font-size:13.5px;font-weight:500;color:#efefef;}',
    ':root.light .md-rt b{color:#171717;}',
    '.md-rt span{display:block;font-size:12px;color:#7d7d7d;margin-top:2px;line-height:1.4;}',
    ':root.light .md-rt span{color:#606060;}',
    '.md-sw{-webkit-appearance:none;appearance:none;position:relative;flex-shrink:0;width:38px;height:22px;margin:0;',
    'border-radius:999px;background:#191919;border:1px solid #2a2a2a;cursor:pointer;transition:background .15s;}',
    '.md-sw::before{content:"";position:absolute;top:2px;left:2px;width:16px;height:16px;border-radius:50%;',
    'background:#8a8a8a;transition:transform .15s,background .15s;}',
    '.md-sw:checked{background:#efefef;border-color:#efefef;}',
    '.md-sw:checked::before{transform:translateX(16px);background:#0a0a0a;}',
    ':root.light .md-sw{background:#e3e3e3;border-color:#c7c7c7;}',
    ':root.light .md-sw::before{background:#ffffff;}',
    ':root.light .md-sw:checked{background:#171717;border-color:#171717;}',
    ':root.light .md-sw:checked::before{background:#ffffff;}',
    '.md-sw:disabled{opacity:.4;cursor:not-allowed;}',
    '.md-gh{flex-shrink:0;padding:7px 14px;margin:0;border-radius:6px;background:#171717;border:1px solid #262626;',
    'font-family:inherit;font-size:12.5px;line-height:normal;color:#a3a3a3;cursor:pointer;transition:background .12s,color .12s;}',
    '.md-gh:hover{background:#1c1c1c;color:#efefef;}',
    '.md-gh.md-dg:hover{color:#f87171;}',
    ':root.light .md-gh{background:#eeeeee;border-color:#d7d7d7;color:#575757;}',
    ':root.light .md-gh:hover{background:#e3e3e3;color:#171717;}',
    ':root.light .md-gh.md-dg:hover{color:#b4232b;}',
    '.md-foot{height:18px;}',
    '#md-live{position:fixed;top:0;left:0;width:1px;height:1px;margin:0;padding:0;border:0;overflow:hidden;',
    'white-space:nowrap;}',
    '#md-ov button:focus,#md-ov input:focus,#md-ov [tabindex]:focus{outline:none;}',
    ':root[data-md-kb] #md-ov button:focus,:root[data-md-kb] #md-ov input:focus,:root[data-md-kb] #md-ov [tabindex]:focus',
    '{outline:2px solid #efefef;outline-offset:2px;}',
    ':root.light[data-md-kb] #md-ov button:focus,:root.light[data-md-kb] #md-ov input:focus,',
    ':root.light[data-md-kb] #md-ov [tabindex]:focus{outline-color:#171717;}'
  ].join('');

  let overlay = null;
  const overlayTexts = {};
  const overlaySwitches = {};
  const overlayButtons = {};
  let settingsEntryText = null;
  let captureUnsupported = false;
  let closeButton = null;
  let liveRegion = null;

  function buildRowText(id) {
    const text = make('span', null, 'md-rt');
    const title = make('b', id + '-title');
    const subtitle = make('span', id + '-sub');
    text.append(title, subtitle);
    overlayTexts[id] = { title, subtitle };
    return text;
  }

  function buildSwitchRow(id) {
    const row = make('label', null, 'md-row');
    row.htmlFor = id;
    const input = make('input', id, 'md-sw');
    input.type = 'checkbox';
    input.setAttribute('role', 'switch');
    input.setAttribute('aria-labelledby', id + '-title');
    input.setAttribute('aria-describedby', id + '-sub');
    overlaySwitches[id] = input;
    row.append(buildRowText(id), input);
    return row;
  }

  function buildButtonRow(id) {
    const row = make('div', null, 'md-row');
    const button = make('button', id, 'md-gh');
    button.type = 'button';
    button.setAttribute('aria-describedby', id + '-title ' + id + '-sub');
    if (id === 'md-wipe' || id === 'md-delete') {
      button.classList.add('md-dg');
      button.dataset.armed = '';
    }
    overlayButtons[id] = button;
    row.append(buildRowText(id), button);
    return row;
  }

  function build() {
    overlay = make('div', 'md-ov');
    overlay.setAttribute('role', 'dialog');
    overlay.setAttribute('aria-modal', 'true');
    overlay.setAttribute('aria-labelledby', 'md-hd-title');
    overlay.setAttribute('aria-describedby', 'md-hd-sub');
    const card = make('div', null, 'md-card');
    const header = make('div', null, 'md-hd');
    const heading = make('div');
    overlayTexts['md-hd'] = { title: make('b', 'md-hd-title'), subtitle: make('span', 'md-hd-sub', 'md-sub') };
    heading.append(overlayTexts['md-hd'].title, overlayTexts['md-hd'].subtitle);
    const close = make('button', 'md-close-set', 'md-x');
    close.type = 'button';
    close.appendChild(drawIcon(15, 1.9, ICON_CROSS));
    close.addEventListener('click', closeOverlay);
    closeButton = close;
    header.append(heading, close);
    card.appendChild(header);
    for (const [headingId, , rowIds] of SETTINGS_GROUPS) {
      const title = make('div', headingId, 'md-gl');
      overlayTexts[headingId] = { title };
      const rows = make('div', null, 'md-rows');
      for (const id of rowIds)
        rows.appendChild(hasOwn.call(ROW_I18N, id) ? buildSwitchRow(id) : buildButtonRow(id));
      card.append(title, rows);
    }
    card.appendChild(make('div', null, 'md-foot'));
    overlay.appendChild(card);
    bodyOf(doc).appendChild(overlay);
    // Inside the dialog: while a modal dialog is shown, nothing outside it is read.
    liveRegion = make('div', 'md-live');
    liveRegion.setAttribute('role', 'status');
    liveRegion.setAttribute('aria-live', 'polite');
    overlay.appendChild(liveRegion);

    listen(doc, 'keydown', event => {
      if (event.key === 'Escape')
        closeOverlay();
    });
    listen(doc, 'keydown', keepTabInside, true);
    wireOverlaySettings();
  }

  function overlayShown() {
    return overlay.classList.contains('md-show');
  }

  function openOverlay() {
    overlay.classList.add('md-show');
    loadSettings();
    closeButton.focus();
  }

  function closeOverlay() {
    if (!overlayShown())
      return;
    overlay.classList.remove('md-show');
    const entry = elementById(doc, 'md-settings-entry');
    if (entry)
      focusElement(entry);
  }

  // While the overlay is shown, Tab and Shift+Tab go round its enabled controls only, from
  // wherever the focus is.
  function keepTabInside(event) {
    if (!isTabKey(event) || !overlayShown())
      return;
    const controls = [...overlay.querySelectorAll('button, input')].filter(control => !control.disabled);
    if (controls.length === 0)
      return;
    event.preventDefault();
    const current = controls.indexOf(activeElementOf(doc));
    const step = event.shiftKey ? -1 : 1;
    const next = current < 0 ? (event.shiftKey ? controls.length - 1 : 0) : (current + step + controls.length) % controls.length;
    controls[next].focus();
  }

  // The text is put in anew, so that the same message is announced again.
  function announce(text) {
    liveRegion.textContent = '';
    setTimeout(() => {
      liveRegion.textContent = text;
    }, 0);
  }

  function applySettingsLang() {
    closeButton.setAttribute('aria-label', tr('as_close'));
    overlayTexts['md-hd'].title.textContent = tr('as_title');
    overlayTexts['md-hd'].subtitle.textContent = tr('as_sub');
    for (const [headingId, key] of SETTINGS_GROUPS)
      overlayTexts[headingId].title.textContent = tr(key);
    for (const [id, [titleKey, subtitleKey]] of Object.entries(ROW_I18N)) {
      overlayTexts[id].title.textContent = tr(titleKey);
      overlayTexts[id].subtitle.textContent = tr(subtitleKey);
    }
    // Once the shell said it cannot hide the window from capture, the row keeps saying so.
    if (captureUnsupported)
      overlayTexts['md-capture'].subtitle.textContent = tr('sec_capture_unsupported');
    for (const [id, [titleKey, subtitleKey, buttonKey]] of Object.entries(ROWBTN_I18N)) {
      overlayTexts[id].title.textContent = tr(titleKey);
      overlayTexts[id].subtitle.textContent = tr(subtitleKey);
      if (overlayButtons[id].dataset.armed !== '1')
        overlayButtons[id].textContent = tr(buttonKey);
    }
  }

  // The entry's text always follows the language; the overlay's texts are set again when it opens.
  function applyLang() {
    if (settingsEntryText)
      settingsEntryText.nodeValue = tr('as_title');
    if (overlayShown())
      applySettingsLang();
  }

  function loadSettings() {
    applySettingsLang();
    invoke('get_settings').then(settings => {
      if (!settings || typeof settings !== 'object')
        return;
      for (const [id, member] of Object.entries(SWITCH_MEMBERS))
        overlaySwitches[id].checked = settings[member] === true;
    }, () => {});
    invoke('capture_supported').then(supported => {
      if (supported !== false)
        return;
      captureUnsupported = true;
      overlaySwitches['md-capture'].disabled = true;
      overlayTexts['md-capture'].subtitle.textContent = tr('sec_capture_unsupported');
    }, () => {});
  }

  const flagSetter = key => on => invoke('set_flag', { key, value: on });

  function armable(id, armedKey, restKey, command) {
    const button = overlayButtons[id];
    button.addEventListener('click', () => {
      if (button.dataset.armed === '1') {
        invokeQuietly(command);
        return;
      }
      button.dataset.armed = '1';
      button.textContent = tr(armedKey);
      announce(tr('sec_armed'));
      setTimeout(() => {
        button.dataset.armed = '';
        button.textContent = tr(restKey);
      }, ARM_TIMEOUT_MS);
    });
  }

  function wireOverlaySettings() {
    const switchActions = {
      'md-capture': on => invoke('set_capture_block', { enabled: on }),
      'md-lock': flagSetter('lock_on_close'),
      'md-clear': flagSetter('clear_session_on_quit'),
      'md-autostart': on => invoke('set_autostart', { enabled: on }),
      'md-hidden': flagSetter('start_hidden'),
      'md-tray': flagSetter('close_to_tray'),
      'md-notif': flagSetter('notifications')
    };
    for (const [id, action] of Object.entries(switchActions)) {
      const input = overlaySwitches[id];
      input.addEventListener('change', () => {
        const on = input.checked;
        action(on).catch(() => {
          // Only launch at login reports back: the desktop may refuse the autostart entry.
          if (id === 'md-autostart') {
            input.checked = !on;
            announce(overlayTexts[id].title.textContent + ': ' + tr('sec_failed'));
          }
        });
      });
    }
    for (const [id, command] of [['md-test', 'test_notification'], ['md-folder', 'open_data_folder'], ['md-signout', 'sign_out']])
      overlayButtons[id].addEventListener('click', () => invokeQuietly(command));
    armable('md-wipe', 'btn_confirm', 'btn_wipe', 'wipe_local_data');
    armable('md-delete', 'btn_confirm_delete', 'btn_delete', 'delete_app');
  }

  // The leaf element whose whole text is the label, preferring one that is rendered.
  function findLeaf(label) {
    const elements = elementsByTag(bodyOf(doc), '*');
    let first = null;
    for (const element of elements) {
      if (firstElementChildOf(element) || textOf(element).trim().toLowerCase() !== label)
        continue;
      if (closest(element, '#md-tb, #md-ov, #md-ap'))
        continue;
      const box = boxOf(element);
      if (box.width > 1 && box.height > 1)
        return element;
      if (!first)
        first = element;
    }
    return first;
  }

  function isLinkOrButton(element) {
    const role = getAttribute(element, 'role');
    const tag = tagNameOf(element);
    return tag === 'A' || tag === 'BUTTON' || role === 'button' || role === 'link' || role === 'menuitem';
  }

  // Climbs from the leaf to the navigation entry that holds it: a link or button, or the child of a
  // list-like parent.
  function ascendToRow(leaf) {
    let current = leaf;
    for (let step = 0; step < ROW_CLIMB_LIMIT; step++) {
      const parent = parentElementOf(current);
      if (isLinkOrButton(current) || !parent || childrenOf(parent).length >= SIBLINGS_OF_A_LIST)
        break;
      current = parent;
    }
    return current;
  }

  function injectSettingsEntry() {
    const leaf = findLeaf('support');
    if (!leaf)
      return false;
    const row = ascendToRow(leaf);
    if (!row || !parentNodeOf(row))
      return false;

    const entry = cloneNode(row, true);
    if (hasAttribute(entry, 'href'))
      setAttribute(entry, 'href', '#');
    removeAttribute(entry, 'aria-current');
    // The application's own translation must not touch the copy.
    for (const element of [entry, ...selectAll(entry, '*')]) {
      for (const name of ['data-i18n', 'data-i18n-ph', 'data-i18n-title', 'data-i18n-html'])
        removeAttribute(element, name);
    }
    setAttribute(entry, 'id', 'md-settings-entry');
    const style = styleOf(entry);
    style.cursor = 'pointer';
    style.userSelect = 'none';
    style.webkitUserSelect = 'none';

    // An svg element, which has no members its content could shadow.
    const icon = selectFirst(entry, 'svg');
    if (icon) {
      icon.replaceChildren();
      appendShapes(icon, ICON_GEAR, { fill: 'none', stroke: 'currentColor', 'stroke-width': '1.7', 'stroke-linecap': 'round',
        'stroke-linejoin': 'round' });
    }

    let entryText = null;
    const walker = createTreeWalker(doc, entry, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.nodeValue.trim().toLowerCase().includes('support'))
        continue;
      if (entryText) {
        node.nodeValue = '';
      } else {
        node.nodeValue = tr('as_title');
        entryText = node;
      }
    }

    setAttribute(entry, 'aria-haspopup', 'dialog');
    listen(entry, 'click', event => {
      event.preventDefault();
      event.stopImmediatePropagation();
      openOverlay();
    }, true);
    insertBefore(parentNodeOf(row), entry, nextSiblingOf(row));
    settingsEntryText = entryText;
    return true;
  }

  function ensureEntry() {
    retryUntilFound(() => elementById(doc, 'md-settings-entry') !== null || injectSettingsEntry());
  }

  return { css: SETTINGS_CSS, build, applyLang, ensureEntry };
})();
