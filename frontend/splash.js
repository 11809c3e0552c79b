(function () {
  'use strict';

  function wait(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // Two frames, so that the previous style change has been painted before the next one.
  function twoFrames() {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () { requestAnimationFrame(function () { resolve(); }); });
    });
  }

  // The name's face is requested explicitly: at DOMContentLoaded layout may not have asked
  // for it yet, and the shift must be measured with the real font.
  function fontsReady(name) {
    try {
      var fonts = document.fonts;
      if (!fonts || !fonts.ready) return Promise.resolve();
      var requested = typeof fonts.load === 'function'
        ? fonts.load(getComputedStyle(name).font, name.textContent).catch(function () {})
        : Promise.resolve();
      return requested.then(function () { return fonts.ready; }).catch(function () {});
    } catch (e) {
      return Promise.resolve();
    }
  }

  function px(value) {
    var n = parseFloat(value);
    return isFinite(n) ? n : 0;
  }

  function measureShift(brand, name) {
    var style = getComputedStyle(brand);
    var gap = style.columnGap;
    if (!gap || gap === 'normal') gap = style.gap;
    return (px(gap) + name.getBoundingClientRect().width) / 2;
  }

  var reported = false;
  function reportReady() {
    if (reported) return;
    reported = true;
    try {
      var shell = window.__SHELL__;
      if (!shell || !shell.core || typeof shell.core.invoke !== 'function') return;
      Promise.resolve(shell.core.invoke('splash_ready')).catch(function () {});
    } catch (e) {
      // The shell decides what follows; the splash has nothing more to show.
    }
  }

  async function run() {
    var body = document.body;
    var brand = document.getElementById('brand');
    var logo = document.getElementById('logo');
    var name = document.getElementById('name');
    var track = document.getElementById('track');
    var bar = document.getElementById('bar');

    await fontsReady(name);

    brand.style.setProperty('--shift', measureShift(brand, name) + 'px');
    await twoFrames();

    body.classList.add('is-in');
    logo.classList.add('is-in');
    await wait(520);

    logo.classList.add('is-spin');
    brand.classList.add('is-settled');
    name.classList.add('is-in');
    track.classList.add('is-in');
    await twoFrames();

    bar.style.transition = 'transform 1.5s cubic-bezier(.3,.6,.2,1)';
    bar.style.transform = 'scaleX(.92)';
    await wait(1450);

    bar.style.transition = 'transform .32s ease';
    bar.style.transform = 'scaleX(1)';
    await wait(400);

    body.classList.add('is-out');
    await wait(300);

    reportReady();
  }

  // Should a step fail, the page still leaves and reports, so that the window never stays on
  // the splash.
  function start() {
    run().catch(function () {
      try { document.body.classList.add('is-out'); } catch (e) {}
      wait(300).then(reportReady);
    });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start, { once: true });
  } else {
    start();
  }
})();
