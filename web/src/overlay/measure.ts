// The level meter's bars and the sizes the capsule reports to the native
// side, which fits the click-through panel around them.

export const METER_BARS = 11;

/** Bar heights in px (one decimal): 4 px at rest, up to 26 px in the middle at full level. */
export function barHeights(level: number): number[] {
  const clamped = Math.min(1, Math.max(0, level));
  return Array.from({ length: METER_BARS }, (_, i) => Math.round((4 + clamped * 22 * (1 - Math.abs(i - 5) / 7)) * 10) / 10);
}

export interface LayoutReport {
  sessionId: string;
  capsuleWidth: number;
  noticeHeight: number;
  noticeWidth: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Room for the label plus both button places, within what the panel can hold. */
export function capsuleWidthFor(labelWidth: number): number {
  return clamp(Math.ceil(labelWidth) + 120, 220, 300);
}

export function layoutReport(
  sessionId: string,
  capsuleWidth: number,
  notice: { width: number; height: number } | null,
): LayoutReport {
  return {
    sessionId,
    capsuleWidth,
    noticeHeight: notice === null ? 0 : clamp(Math.ceil(notice.height), 36, 54),
    noticeWidth: notice === null ? 0 : clamp(Math.ceil(notice.width), 0, 320),
  };
}
