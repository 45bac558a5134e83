// What the quit guard reads from the Tagwise run queue, which provides it:
// the number of runs waiting in line behind the active one.
import { createContext, useContext } from "react";

export const TagwiseWaitingContext = createContext<number>(0);

export function useTagwiseWaitingCount(): number {
  return useContext(TagwiseWaitingContext);
}
