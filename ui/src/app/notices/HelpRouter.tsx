import { useEffect } from "react";
import { useNavigate } from "react-router";
import { onWindowEvent } from "../../core/windowBus";

export const helpPath = (section: unknown) =>
  `/help#${typeof section === "string" && section ? section : "getting-started"}`;

export function HelpRouter() {
  const navigate = useNavigate();
  useEffect(
    () => onWindowEvent("vyn:help-open", (d) => void navigate(helpPath(d))),
    [navigate],
  );
  return null;
}
