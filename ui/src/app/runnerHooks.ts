// What the frame reads from the background runners before they exist: the
// Tagwise run queue provides the real waiting count.
import { createContext, useContext } from "react";

export const TagwiseWaitingContext = createContext<number>(0);

export function useTagwiseWaitingCount(): number {
  return useContext(TagwiseWaitingContext);
}
