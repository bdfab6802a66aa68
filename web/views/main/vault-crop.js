// The 88 × 88 preview of a picture: the square from its centre, scaled down in a canvas. PNG stays
// PNG for the pictures that may be transparent (PNG, GIF, WebP, AVIF); the rest become JPEG.
export const THUMB_PX = 88;
const LOSSLESS = /^data:image\/(png|gif|webp|avif)[;,]/i;

// The square crop of a w × h picture: { sx, sy, side }.
export function centreSquare(w, h) {
  const side = Math.min(w, h);
  return { sx: Math.floor((w - side) / 2), sy: Math.floor((h - side) / 2), side };
}

export const thumbnailType = (address) => (LOSSLESS.test(address) ? 'image/png' : 'image/jpeg');

// address → Promise<the preview's address>; rejects when the picture cannot be drawn.
export async function shrinkToThumbnail(address) {
  const img = new Image();
  img.decoding = 'async';
  img.src = address;
  await img.decode();
  const { sx, sy, side } = centreSquare(img.naturalWidth, img.naturalHeight);
  if (side <= 0) throw new Error('empty picture');
  const canvas = document.createElement('canvas');
  canvas.width = THUMB_PX;
  canvas.height = THUMB_PX;
  const g = canvas.getContext('2d');
  g.imageSmoothingQuality = 'high';
  g.drawImage(img, sx, sy, side, side, 0, 0, THUMB_PX, THUMB_PX);
  const type = thumbnailType(address);
  return type === 'image/png' ? canvas.toDataURL(type) : canvas.toDataURL(type, 0.85);
}
