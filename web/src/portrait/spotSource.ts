// Sources for new heal spots. The retouch engine that looks for a clean patch of matching
// texture is not part of this build, so it proposes nothing and callers take their fallback.

export function proposeSpotSource(_x: number, _y: number, _r: number): { x: number; y: number } | null {
  return null;
}
