// The timer's end sounds, made in the page with Web Audio (a chime, a bell, beeps, an alarm
// clock), nothing to load.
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

  // The sounds by name: [frequency, delay in s, length in s, wave, overtones [multiple, gain]].
  const BELL = [[1, 1], [2, 0.25], [3, 0.08]];
  const PURE = [[1, 1]];
  const KINDS = {
    // Three soft bell notes going up.
    chime: [[880, 0, 1.6, "sine", BELL], [1108.73, 0.22, 1.6, "sine", BELL], [1318.51, 0.44, 1.6, "sine", BELL]],
    // One low bell struck twice.
    bell: [[523.25, 0, 2.2, "sine", BELL], [523.25, 0.7, 2.2, "sine", BELL]],
    // Three short electronic beeps.
    beep: [[1760, 0, 0.12, "square", PURE], [1760, 0.25, 0.12, "square", PURE], [1760, 0.5, 0.12, "square", PURE]],
    // An alarm clock: four pairs of quick beeps.
    alarm: [0, 0.5, 1, 1.5].flatMap((t) => [[2093, t, 0.08, "square", PURE], [2093, t + 0.14, 0.08, "square", PURE]]),
  };

  // Plays the sound `kind` (chime when not known) at `volume` (0..100). Gives false when the
  // page can make no sound.
  function play(volume, kind) {
    const ctx = audio();
    if (!ctx || !(volume > 0)) return false;
    const level = Math.pow(Math.min(100, volume) / 100, 2) * 0.5;
    const out = ctx.createGain();
    out.gain.value = level;
    out.connect(ctx.destination);
    const start = ctx.currentTime + 0.03;
    // Each note: a struck tone with its overtones, fading.
    for (const [freq, delay, length, wave, overtones] of KINDS[kind] || KINDS.chime) {
      for (const [mult, gain] of overtones) {
        const osc = ctx.createOscillator();
        const env = ctx.createGain();
        osc.type = wave;
        osc.frequency.value = freq * mult;
        const at = start + delay;
        // Square waves are loud for their amplitude: a quarter keeps them beside the bells.
        const peak = wave === "square" ? gain * 0.25 : gain;
        env.gain.setValueAtTime(0.0001, at);
        env.gain.exponentialRampToValueAtTime(peak, at + 0.012);
        env.gain.exponentialRampToValueAtTime(0.0001, at + length);
        osc.connect(env);
        env.connect(out);
        osc.start(at);
        osc.stop(at + length + 0.1);
      }
    }
    return true;
  }

  window.Chime = { play };
})();
