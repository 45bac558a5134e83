// The page's one team-sharing module: every screen asks it for the registry,
// and the frame's delayed pull and the Sync now button share its single flight.
// Kinds owned elsewhere register here, before the first pull can run.
import { invoke } from "../core/invoke";
import { registerDestinationSharing } from "../screens/settings/delivery/teamDestinations";
import { registerPresetSharing } from "../screens/settings/delivery/watermarks";
import { createTeamSharing } from "./teamSharing";

export const teamSharing = createTeamSharing(invoke);
registerDestinationSharing(teamSharing, invoke);
registerPresetSharing(teamSharing, invoke);
