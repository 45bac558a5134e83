import { describe, expect, it } from "vitest";
import { localFileUrl, setFileDragData } from "./bridge";

describe("localFileUrl", () => {
  it.each([
    ["/home/ana/IMG_0001.jpg", "lumora-file://localhost/home/ana/IMG_0001.jpg"],
    ["/media/ana/NIKON D850/a#1.NEF", "lumora-file://localhost/media/ana/NIKON%20D850/a%231.NEF"],
    ["/x/100%?.jpg", "lumora-file://localhost/x/100%25%3F.jpg"],
    ["/café", "lumora-file://localhost/caf%C3%A9"],
  ])("escapes %s byte by byte", (path, url) => {
    expect(localFileUrl(path)).toBe(url);
  });
});

describe("setFileDragData", () => {
  it("carries the files as file: URIs and their paths as text", () => {
    const data = new Map<string, string>();
    const transfer = {
      setData: (type: string, value: string) => data.set(type, value),
      effectAllowed: "none",
    } as unknown as DataTransfer;
    setFileDragData(transfer, ["/home/ana/a b.jpg", "/media/c.NEF"]);
    expect(data.get("text/uri-list")).toBe("file:///home/ana/a%20b.jpg\r\nfile:///media/c.NEF");
    expect(data.get("text/plain")).toBe("/home/ana/a b.jpg\n/media/c.NEF");
    expect(transfer.effectAllowed).toBe("copy");
  });
});
