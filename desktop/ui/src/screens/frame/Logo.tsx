// A plus sign split blue over navy, the care service's house at the lower left
// and the practice's person at the upper right, joined by a short line.
export function Logo({ size = 36 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 48 48" aria-hidden>
      <defs>
        <clipPath id="veltrano-upper-left">
          <polygon points="0,0 48,0 0,48" />
        </clipPath>
        <clipPath id="veltrano-lower-right">
          <polygon points="48,0 48,48 0,48" />
        </clipPath>
      </defs>
      <path d="M18 6h12v12h12v12H30v12H18V30H6V18h12z" fill="#2E7CF6" clipPath="url(#veltrano-upper-left)" />
      <path d="M18 6h12v12h12v12H30v12H18V30H6V18h12z" fill="#152238" clipPath="url(#veltrano-lower-right)" />
      <line x1="12" y1="36" x2="36" y2="12" stroke="#ffffff" strokeWidth="1.5" />
      <circle cx="10" cy="38" r="7" fill="#ffffff" stroke="#152238" strokeWidth="1.5" />
      <path d="M6.5 39l3.5-3 3.5 3v3h-7z" fill="#152238" />
      <circle cx="38" cy="10" r="7" fill="#ffffff" stroke="#2E7CF6" strokeWidth="1.5" />
      <circle cx="38" cy="8.5" r="2" fill="#2E7CF6" />
      <path d="M34.5 14a3.5 3.5 0 0 1 7 0z" fill="#2E7CF6" />
    </svg>
  );
}
