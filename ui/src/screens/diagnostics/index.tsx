import { EngineStateCard } from "../../engine/EngineStateCard";
import { BlurCalibrationCard } from "./BlurCalibrationCard";

// The report itself comes beneath the labs card.
export const DiagnosticsScreen = () => (
  <section className="vyn-diagnostics" data-screen="Diagnostics">
    <h1>Diagnostics</h1>
    <EngineStateCard />
    <BlurCalibrationCard />
  </section>
);
