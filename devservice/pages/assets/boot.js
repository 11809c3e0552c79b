// Runs in the head, before the body exists, so that the first paint already has the stored
// theme and language.
(function () {
  try {
    var root = document.documentElement;
    if (localStorage.getItem('mirel_theme') === 'light') root.classList.add('light');
    var lang = localStorage.getItem('mirel_lang');
    if (lang) root.setAttribute('lang', lang);
  } catch (err) {}
})();
