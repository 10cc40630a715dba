// The timer's end sound, made in the page with Web Audio: three soft bell notes, nothing to load.
// OBS mixes a browser source's sound like any other source when the source has "control audio
// via OBS" ticked; the dock plays it only when the streamer asks to hear it.
"use strict";
(function () {
  let context = null;

  function audio() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return null;
    if (!context) context = new Context();
    if (context.state === "suspended") context.resume().catch(() => {});
    return context;
  }

  // Plays the chime at `volume` (0..100). Gives false when the page can make no sound.
  function play(volume) {
    const ctx = audio();
    if (!ctx || !(volume > 0)) return false;
    const level = Math.pow(Math.min(100, volume) / 100, 2) * 0.5;
    const out = ctx.createGain();
    out.gain.value = level;
    out.connect(ctx.destination);
    const start = ctx.currentTime + 0.03;
    // A bell: a sine and a quieter octave above, struck and fading.
    [[880, 0], [1108.73, 0.22], [1318.51, 0.44]].forEach(([freq, delay]) => {
      for (const [mult, gain] of [[1, 1], [2, 0.25], [3, 0.08]]) {
        const osc = ctx.createOscillator();
        const env = ctx.createGain();
        osc.type = "sine";
        osc.frequency.value = freq * mult;
        const at = start + delay;
        env.gain.setValueAtTime(0.0001, at);
        env.gain.exponentialRampToValueAtTime(gain, at + 0.012);
        env.gain.exponentialRampToValueAtTime(0.0001, at + 1.6);
        osc.connect(env);
        env.connect(out);
        osc.start(at);
        osc.stop(at + 1.7);
      }
    });
    return true;
  }

  window.Chime = { play };
})();
