// The view on the page as the command line that renders it: the same
// scene, size, angles and denoising give the same bytes.

// The shortest decimal text that reads back as the same single-precision
// float, fixed or scientific whichever is shorter (fixed on a tie): what
// the command line prints for angles, so that a saved image's metadata
// agrees with its own.
export function float_text(value) {
  const x = Math.fround(value);
  if (x === 0) return Object.is(x, -0) ? '-0' : '0';
  let digits = 1;
  while (digits < 9 && Math.fround(Number(x.toPrecision(digits))) !== x) ++digits;
  const [mantissa, exponent_text] = x.toExponential(digits - 1).split('e');
  const exponent = Number(exponent_text);
  const sign = mantissa.startsWith('-') ? '-' : '';
  const figures = mantissa.replace('-', '').replace('.', '');
  const scientific = `${sign}${figures[0]}${figures.length > 1 ? '.' + figures.slice(1) : ''}e${exponent < 0 ? '-' : '+'}${String(Math.abs(exponent)).padStart(2, '0')}`;
  let fixed;
  if (exponent < 0) fixed = `${sign}0.${'0'.repeat(-exponent - 1)}${figures}`;
  else if (figures.length <= exponent + 1) fixed = `${sign}${figures}${'0'.repeat(exponent + 1 - figures.length)}`;
  else fixed = `${sign}${figures.slice(0, exponent + 1)}.${figures.slice(exponent + 1)}`;
  return fixed.length <= scientific.length ? fixed : scientific;
}

// Quoted for a POSIX shell when it holds anything but plain characters.
export function shell_word(text) {
  return /^[A-Za-z0-9_./:=+-]+$/.test(text) ? text : `'${text.replaceAll("'", "'\\''")}'`;
}

// The display's settings where they are not the default, as the command
// line takes them and as a PNG names them: { option, keyword, text }.
function display_settings({ exposure = 0, view = 'standard' }) {
  return [...(Math.fround(exposure) !== 0 ? [{ option: '--exposure', keyword: 'Exposure', text: float_text(exposure) }] : []),
          ...(view !== 'standard' ? [{ option: '--view', keyword: 'View', text: view }] : [])];
}

// The `corvane render` arguments for `view`: { scene, width, height,
// passes, yaw, pitch, denoise, exposure, view, output }.
export function render_arguments({ scene, width, height, passes, yaw, pitch, denoise, output, ...display }) {
  return ['render', '--scene', scene, '--width', String(width), '--height', String(height),
          '--passes', String(passes), '--yaw', float_text(yaw), '--pitch', float_text(pitch),
          ...(denoise ? ['--denoise'] : []), ...display_settings(display).flatMap((s) => [s.option, s.text]),
          '-o', output];
}

export function render_command(view) {
  return ['corvane', ...render_arguments(view)].map(shell_word).join(' ');
}

// The tEXt chunks the command line writes into a PNG of the same render.
export function png_text({ version, scene, width, height, passes, yaw, pitch, denoise, ...display }) {
  return [['Software', `corvane ${version}`], ['Scene', scene], ['Size', `${width}x${height}`],
          ['Passes', String(passes)], ['Yaw', float_text(yaw)], ['Pitch', float_text(pitch)],
          ...(denoise ? [['Denoised', 'yes']] : []),
          ...display_settings(display).map((s) => [s.keyword, s.text])];
}
