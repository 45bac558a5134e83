// The zoom slider: Fit at the left end, then 5 % steps of real size.
import { sliderStops } from "./zoom";

export function ZoomSlider(props: {
  zoom: number;
  real: number;
  title: string;
  disabled?: boolean;
  onZoom: (factor: number) => void;
}) {
  const stops = sliderStops(props.real);
  let at = 0;
  for (let i = 0; i < stops.length; i++)
    if (Math.abs(stops[i] - props.zoom) < Math.abs(stops[at] - props.zoom)) at = i;
  return (
    <input
      type="range"
      className="viewer-slider"
      min={0}
      max={stops.length - 1}
      step={1}
      value={at}
      title={props.title}
      disabled={props.disabled}
      aria-label="Zoom"
      onChange={(e) => props.onZoom(stops[Number(e.currentTarget.value)] ?? 1)}
    />
  );
}
