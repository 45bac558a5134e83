import { afterEach, describe, expect, it } from "vitest";

import { forgetMediaRoute, mediaFileUrl, mediaRoute } from "./mediaRoute";

afterEach(() => forgetMediaRoute());

const route = { origin: "http://127.0.0.1:40123", token: "ab12" };

describe("media URLs", () => {
  it.each([
    ["/home/ana/clips/clip.webm", "/ab12/home/ana/clips/clip.webm"],
    ["/media/ana/NIKON D850/DCIM/MVI_0001.MOV", "/ab12/media/ana/NIKON%20D850/DCIM/MVI_0001.MOV"],
    ["/home/ana/a#b?c%d.wav", "/ab12/home/ana/a%23b%3Fc%25d.wav"],
    ["/home/ana/Müller.mp4", "/ab12/home/ana/M%C3%BCller.mp4"],
  ])("%s", (path, url) => {
    expect(mediaFileUrl(route, path)).toBe(route.origin + url);
  });

  it("asks the core once a run, and again after a failed ask", async () => {
    let asks = 0;
    const failing = () => {
      asks++;
      return Promise.reject("Video and audio can't play");
    };
    await expect(mediaRoute(failing)).rejects.toBe("Video and audio can't play");
    const working = () => {
      asks++;
      return Promise.resolve(route);
    };
    await expect(mediaRoute(working)).resolves.toEqual(route);
    await expect(mediaRoute(working)).resolves.toEqual(route);
    expect(asks).toBe(2);
  });
});
