// The page's one team-sharing module: every screen asks it for the registry,
// and the frame's delayed pull and the Sync now button share its single flight.
import { invoke } from "../core/invoke";
import { createTeamSharing } from "./teamSharing";

export const teamSharing = createTeamSharing(invoke);
