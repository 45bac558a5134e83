// A roster the phone asked for that could not be built: the phone sees it in
// the request's status, the photographer at the computer sees it here.
import { useEffect } from "react";
import { onWindowEvent } from "../../core/windowBus";
import {
  FIELD_ROSTER_FAILED_EVENT,
  fieldRosterFailureText,
  type FieldRosterFailure,
} from "../../rosters/fieldRosterRequests";
import { useToast } from "../../services/toast/ToastProvider";

export function FieldRosterNotice() {
  const { showToast } = useToast();
  useEffect(
    () =>
      onWindowEvent<FieldRosterFailure>(FIELD_ROSTER_FAILED_EVENT, (failure) => {
        if (failure) showToast(fieldRosterFailureText(failure), "error");
      }),
    [showToast],
  );
  return null;
}
