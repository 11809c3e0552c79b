// The service's small mail application. It reads the session that the sign-in (or the desktop
// app's hand-off) left in storage, and shows demo mail for that account.
(function () {
  'use strict';
  var DOMAIN = '@MAIL_DOMAIN@';
  var LANGS = ['en', 'de', 'es', 'fr', 'pt', 'it', 'ru', 'ja', 'zh', 'ko', 'nl'];
  var STRINGS = {
    de: { inbox: 'Posteingang', starred: 'Markiert', sent: 'Gesendet', drafts: 'Entwürfe', trash: 'Papierkorb', demo: 'Neue Mail simulieren', demo_sw: 'Neue Mail simulieren (Service Worker)', search: 'Mail durchsuchen', theme: 'Hell / dunkel', signout: 'Abmelden', empty: 'Hier ist noch nichts.' },
    es: { inbox: 'Recibidos', starred: 'Destacados', sent: 'Enviados', drafts: 'Borradores', trash: 'Papelera', demo: 'Simular correo nuevo', demo_sw: 'Simular correo nuevo (service worker)', search: 'Buscar correo', theme: 'Claro / oscuro', signout: 'Cerrar sesión', empty: 'Aún no hay nada aquí.' },
    fr: { inbox: 'Boîte de réception', starred: 'Favoris', sent: 'Envoyés', drafts: 'Brouillons', trash: 'Corbeille', demo: 'Simuler un nouveau message', demo_sw: 'Simuler un nouveau message (service worker)', search: 'Rechercher', theme: 'Clair / sombre', signout: 'Se déconnecter', empty: 'Rien ici pour le moment.' },
    pt: { inbox: 'Caixa de entrada', starred: 'Com estrela', sent: 'Enviados', drafts: 'Rascunhos', trash: 'Lixeira', demo: 'Simular novo e-mail', demo_sw: 'Simular novo e-mail (service worker)', search: 'Pesquisar e-mail', theme: 'Claro / escuro', signout: 'Sair', empty: 'Nada aqui ainda.' },
    it: { inbox: 'Posta in arrivo', starred: 'Speciali', sent: 'Inviati', drafts: 'Bozze', trash: 'Cestino', demo: 'Simula nuova posta', demo_sw: 'Simula nuova posta (service worker)', search: 'Cerca nella posta', theme: 'Chiaro / scuro', signout: 'Esci', empty: 'Ancora niente qui.' },
    ru: { inbox: 'Входящие', starred: 'Избранное', sent: 'Отправленные', drafts: 'Черновики', trash: 'Корзина', demo: 'Имитировать новое письмо', demo_sw: 'Имитировать новое письмо (service worker)', search: 'Поиск в почте', theme: 'Светлая / тёмная', signout: 'Выйти', empty: 'Здесь пока пусто.' },
    ja: { inbox: '受信トレイ', starred: 'スター付き', sent: '送信済み', drafts: '下書き', trash: 'ごみ箱', demo: '新着メールを試す', demo_sw: '新着メールを試す（Service Worker）', search: 'メールを検索', theme: 'ライト / ダーク', signout: 'ログアウト', empty: 'まだ何もありません。' },
    zh: { inbox: '收件箱', starred: '已加星标', sent: '已发送', drafts: '草稿', trash: '回收站', demo: '模拟新邮件', demo_sw: '模拟新邮件（Service Worker）', search: '搜索邮件', theme: '浅色 / 深色', signout: '退出登录', empty: '这里还没有内容。' },
    ko: { inbox: '받은편지함', starred: '별표편지함', sent: '보낸편지함', drafts: '임시보관함', trash: '휴지통', demo: '새 메일 시뮬레이션', demo_sw: '새 메일 시뮬레이션(서비스 워커)', search: '메일 검색', theme: '라이트 / 다크', signout: '로그아웃', empty: '아직 아무것도 없습니다.' },
    nl: { inbox: 'Inbox', starred: 'Met ster', sent: 'Verzonden', drafts: 'Concepten', trash: 'Prullenbak', demo: 'Nieuwe mail simuleren', demo_sw: 'Nieuwe mail simuleren (service worker)', search: 'Mail zoeken', theme: 'Licht / donker', signout: 'Afmelden', empty: 'Hier staat nog niets.' }
  };
  var ENGLISH = { inbox: 'Inbox', starred: 'Starred', sent: 'Sent', drafts: 'Drafts', trash: 'Trash', demo: 'Simulate new mail', demo_sw: 'Simulate new mail (service worker)', search: 'Search mail', theme: 'Light / dark', signout: 'Sign out', empty: 'Nothing here yet.' };
  var PALETTE = ['#7c6adf', '#4f8fdb', '#3fa872', '#d0904a', '#c9587a', '#5cb0b0'];
  var INCOMING = [
    ['Ada Marlow', 'ada@' + DOMAIN, 'Lunch on Thursday?', 'Are you free for lunch on Thursday? The new place near the station has a quiet corner.'],
    ['Build robot', 'ci@' + DOMAIN, 'Nightly build passed', 'All 412 checks passed. Nothing to do.'],
    ['Jonas Weber', 'jonas@' + DOMAIN, 'Slides for Monday', 'I put the slides in our shared folder. Comments welcome before Sunday evening.'],
    ['Mirel Team', 'team@' + DOMAIN, 'Tip: keyboard shortcuts', 'Press Tab to move between folders and messages without the mouse.']
  ];

  function readSession() {
    try {
      var user = JSON.parse(localStorage.getItem('mirel_user') || 'null');
      if (user && typeof user.username === 'string' && user.username && typeof user.session_token === 'string' && user.session_token) return user;
    } catch (err) {}
    return null;
  }

  var session = readSession();
  if (!session) {
    location.replace('/login.html');
    return;
  }

  var root = document.documentElement;
  var state = { folder: 'inbox', selected: null, query: '', messages: [], nextIncoming: 0 };

  function lang() {
    var code = (root.getAttribute('lang') || 'en').toLowerCase();
    return LANGS.indexOf(code) >= 0 ? code : 'en';
  }
  function t(key) {
    var table = STRINGS[lang()];
    return (table && table[key]) || ENGLISH[key];
  }
  function applyTexts() {
    document.querySelectorAll('[data-i18n]').forEach(function (el) { el.textContent = t(el.getAttribute('data-i18n')); });
    document.querySelectorAll('[data-i18n-ph]').forEach(function (el) { el.placeholder = t(el.getAttribute('data-i18n-ph')); });
    document.getElementById('lang-select').value = lang();
    render();
  }
  function colourFor(name) {
    var h = 0;
    for (var i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) >>> 0;
    return PALETTE[h % PALETTE.length];
  }
  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function link(href, text) {
    var a = el('a', '', text);
    a.href = href;
    if (/^https?:/.test(href)) a.rel = 'noopener';
    return a;
  }
  function time(date) {
    return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  }

  function seedMessages() {
    var now = Date.now();
    state.messages = [
      { id: 1, from: 'Mirel Team', address: 'team@' + DOMAIN, subject: 'Welcome to Mirel Mail, ' + session.username, date: new Date(now - 60000), unread: true, starred: true,
        body: [
          'Hi ' + session.username + ',',
          'your encrypted inbox is ready. Your password never left your device, and your private key is sealed with it.',
          ['Questions? Write to ', link('mailto:support@' + DOMAIN, 'support@' + DOMAIN), ' or read ', link('https://example.org/privacy-guide', 'our privacy guide'), '.'],
          'Welcome aboard,', 'the Mirel team'
        ] },
      { id: 2, from: 'Mirel Security', address: 'security@' + DOMAIN, subject: 'Your keys are set up', date: new Date(now - 3600000), unread: false, starred: false,
        body: ['A new key pair was created for ' + session.username + '@' + DOMAIN + '. If this was you, there is nothing to do.'] }
    ];
  }

  function visibleMessages() {
    var q = state.query.toLowerCase();
    return state.messages.filter(function (m) {
      if (state.folder === 'starred' && !m.starred) return false;
      if (state.folder !== 'inbox' && state.folder !== 'starred') return false;
      if (!q) return true;
      return (m.from + ' ' + m.subject).toLowerCase().indexOf(q) >= 0;
    }).sort(function (a, b) { return b.date - a.date; });
  }

  function render() {
    document.querySelectorAll('#nav .nav-item').forEach(function (item) {
      // By address: an entry that another script copied from a folder's entry has none of its own.
      if (item.getAttribute('href') === '#' + state.folder) item.setAttribute('aria-current', 'page');
      else item.removeAttribute('aria-current');
    });
    var unread = state.messages.filter(function (m) { return m.unread; }).length;
    document.getElementById('unread-count').textContent = unread ? String(unread) : '';

    var list = document.getElementById('message-list');
    list.replaceChildren();
    var messages = visibleMessages();
    messages.forEach(function (m) {
      var item = el('li', 'msg' + (m.unread ? ' is-unread' : '') + (m.id === state.selected ? ' is-selected' : ''));
      item.tabIndex = 0;
      var dot = el('span', 'sender-dot', m.from.charAt(0).toUpperCase());
      dot.style.background = colourFor(m.from);
      dot.style.color = '#0a0a0a';
      var text = el('div', 'msg-text');
      var top = el('div', 'msg-top');
      top.append(el('span', 'msg-from', m.from), el('span', 'msg-time', time(m.date)));
      text.append(top, el('div', 'msg-subject', m.subject));
      item.append(dot, text);
      item.addEventListener('click', function () { open(m.id); });
      item.addEventListener('keydown', function (event) { if (event.key === 'Enter') open(m.id); });
      list.append(item);
    });
    if (!messages.length && state.folder !== 'support') list.append(el('li', 'empty', t('empty')));
    renderReader();
  }

  function renderReader() {
    var reader = document.getElementById('reader');
    reader.replaceChildren();
    if (state.folder === 'support') {
      reader.append(el('h1', '', 'Support'), el('div', 'meta', 'We answer within one working day.'));
      var p1 = el('p');
      p1.append('Write to ', link('mailto:support@' + DOMAIN, 'support@' + DOMAIN), ' and tell us what happened.');
      var p2 = el('p');
      p2.append('Answers to common questions are in ', link('https://example.org/help', 'the help centre'), '.');
      reader.append(p1, p2);
      return;
    }
    var m = state.messages.find(function (x) { return x.id === state.selected; });
    if (!m) return;
    reader.append(el('h1', '', m.subject), el('div', 'meta', m.from + ' <' + m.address + '> \u00b7 ' + m.date.toLocaleString()));
    m.body.forEach(function (part) {
      var p = el('p');
      if (Array.isArray(part)) p.append.apply(p, part.map(function (x) { return typeof x === 'string' ? x : x.cloneNode(true); }));
      else p.textContent = part;
      reader.append(p);
    });
  }

  function open(id) {
    state.selected = id;
    var m = state.messages.find(function (x) { return x.id === id; });
    if (m) m.unread = false;
    render();
  }

  // Through the Notification constructor, or through the service worker's registration.
  function announce(message, fromUser, registration) {
    var N = window.Notification;
    if (typeof N !== 'function') return;
    var title = 'New message from ' + message.from;
    var options = { body: message.subject, icon: '/assets/logo.png', tag: 'mail-' + message.id };
    var show = function () {
      if (registration) {
        Promise.resolve(registration.showNotification(title, options)).catch(function () {});
        return;
      }
      try { new N(title, options); } catch (err) {}
    };
    if (N.permission === 'granted') show();
    else if (N.permission !== 'denied' && fromUser && N.requestPermission) {
      Promise.resolve(N.requestPermission()).then(function (p) { if (p === 'granted') show(); }, function () {});
    }
  }

  function receive(fromUser, registration) {
    var sample = INCOMING[state.nextIncoming++ % INCOMING.length];
    var message = { id: state.messages.length + 1, from: sample[0], address: sample[1], subject: sample[2], date: new Date(), unread: true, starred: false, body: [sample[3]] };
    state.messages.push(message);
    render();
    announce(message, fromUser, registration);
  }

  // The second demo button appears only where the engine offers service workers.
  function registerServiceWorker() {
    if (!window.isSecureContext || !navigator.serviceWorker || typeof window.ServiceWorkerRegistration !== 'function') return;
    navigator.serviceWorker.register('/sw.js').then(function () {
      return navigator.serviceWorker.ready;
    }).then(function (registration) {
      var button = document.getElementById('demo-mail-sw');
      button.classList.remove('hidden');
      button.addEventListener('click', function () { receive(true, registration); });
    }).catch(function () {});
  }

  function scheduleIncoming() {
    setTimeout(function () { receive(false); scheduleIncoming(); }, 45000 + Math.random() * 45000);
  }

  function showAccount() {
    var name = session.username;
    document.getElementById('account-name').textContent = name;
    document.getElementById('account-mail').textContent = name + '@' + DOMAIN;
    var avatar = document.getElementById('account-avatar');
    avatar.textContent = name.charAt(0).toUpperCase();
    avatar.style.background = colourFor(name);
    fetch('/api/get-pfp?user=' + encodeURIComponent(name) + '&viewer=' + encodeURIComponent(name), { headers: { 'X-Session-Token': session.session_token } })
      .then(function (response) { return response.ok ? response.json() : null; })
      .then(function (data) {
        if (!data || typeof data.pfp !== 'string' || !data.pfp.startsWith('data:image/')) return;
        var img = el('img', 'avatar');
        img.id = 'account-avatar';
        img.alt = '';
        img.width = 32;
        img.height = 32;
        img.src = data.pfp;
        avatar.replaceWith(img);
      })
      .catch(function () {});
  }

  function folderFromHash() {
    var folder = location.hash.replace('#', '');
    state.folder = ['inbox', 'starred', 'sent', 'drafts', 'trash', 'support'].indexOf(folder) >= 0 ? folder : 'inbox';
    render();
  }

  function bind() {
    window.addEventListener('hashchange', folderFromHash);
    document.getElementById('search').addEventListener('input', function (event) { state.query = event.target.value; render(); });
    document.getElementById('lang-select').addEventListener('change', function (event) {
      try { localStorage.setItem('mirel_lang', event.target.value); } catch (err) {}
      root.setAttribute('lang', event.target.value);
      applyTexts();
    });
    document.getElementById('theme-toggle').addEventListener('click', function () {
      var light = root.classList.toggle('light');
      try { localStorage.setItem('mirel_theme', light ? 'light' : 'dark'); } catch (err) {}
    });
    document.getElementById('demo-mail').addEventListener('click', function () { receive(true); });
    document.getElementById('sign-out').addEventListener('click', function () {
      try {
        localStorage.removeItem('mirel_user');
        localStorage.removeItem('mirel_encrypted_priv');
        sessionStorage.removeItem('mirel_private_key');
        sessionStorage.removeItem('mirel_public_key');
      } catch (err) {}
      location.href = '/login.html';
    });
  }

  seedMessages();
  state.selected = state.messages[0].id;
  state.messages[0].unread = false;
  showAccount();
  bind();
  folderFromHash();
  applyTexts();
  scheduleIncoming();
  registerServiceWorker();
})();
