/** CIEDE2000 colour difference (kL = kC = kH = 1) of two L*a*b* colours. */
export function ciede2000(lab1: readonly number[], lab2: readonly number[]): number;
