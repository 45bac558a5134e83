// The built-in guides: groups, tutorial videos, search keywords and the
// first-game steps. The address fragment of /help names the guide shown.

export interface Video {
  slug: string;
  title: string;
  duration: string;
}

export interface Guide {
  id: string;
  group: string;
  label: string;
  videos: Video[];
  keywords: string;
}

const v = (slug: string, title: string, duration: string): Video => ({ slug, title, duration });

type Row = [id: string, label: string, videos: Video[], keywords: string];

const GROUPED: [group: string, rows: Row[]][] = [
  [
    "Start here",
    [
      [
        "overview",
        "How Lumora Rizovaz works",
        [v("overview", "How Lumora Rizovaz works", "1:51")],
        "introduction tour workflow start begin basics what is",
      ],
      [
        "first-game",
        "Your first game, start to finish",
        [v("first-game", "Your first game, start to finish", "2:02")],
        "tutorial walkthrough steps beginner new season game day workflow",
      ],
      [
        "shortcuts",
        "Keyboard shortcuts",
        [v("shortcuts", "Keyboard shortcuts", "3:47")],
        "keyboard hotkey keys cmd ctrl command option alt shift select all rating color label protect trash delete esc navigate arrow zoom",
      ],
    ],
  ],
  [
    "Bring a game in and cull it",
    [
      [
        "ingest",
        "Ingest from a card",
        [v("ingest", "Ingesting from a card", "1:56")],
        "card reader memory sd cf cfexpress copy import offload download camera rename sequence backup second destination",
      ],
      [
        "browse",
        "Browse your photos",
        [
          v("browse", "Browsing your photos", "1:45"),
          v("activity-tasks", "Following Tasks and Activity", "2:05"),
          v("color-labels", "Color labels", "2:03"),
        ],
        "grid thumbnails folder tabs preview loupe cull stars rating color label filter sort tasks activity",
      ],
      [
        "blur-cull",
        "Cull out-of-focus photos",
        [v("blur-cull", "Catching blurry photos with Blur Cull", "1:43")],
        "blur blurry soft focus out of focus sharp sharpness threshold reject cull score camera shake",
      ],
      [
        "files",
        "Copy, move and rename files",
        [
          v("copy-move-rename", "Copying, moving and renaming files", "1:30"),
          v("camera-clock", "Fixing a wrong camera clock", "1:44"),
        ],
        "copy move rename filename folder trash capture time clock shift timezone",
      ],
    ],
  ],
  [
    "Get names onto your photos",
    [
      [
        "rosters",
        "Set a roster on a folder",
        [
          v("roster-folder", "Importing a roster and setting it on a folder", "1:18"),
          v("roster-feed", "Building a roster from the Roster Feed", "1:32"),
        ],
        "roster team players csv spreadsheet xlsx import feed bind folder jersey numbers",
      ],
      [
        "people",
        "Index reference headshots",
        [
          v("index-headshots", "Indexing reference headshots", "2:34"),
          v("cloud-teams", "Teams from Cloud in Tagwise People", "2:08"),
        ],
        "headshots reference faces people subjects organization index enroll portraits",
      ],
      [
        "shortcodes",
        "Type shortcodes in any field",
        [v("code-replacement", "Captioning with typed codes", "4:50")],
        "shortcode code replacement typed codes caption jersey number expand",
      ],
      [
        "photo-window",
        "Tag photos from the roster with Quillmark",
        [v("roster-tagging", "Tagging photos in the photo window", "1:51")],
        "quillmark preview window loupe tag roster people persons caption",
      ],
      [
        "voice-memos",
        "Turn camera voice memos into names",
        [v("voice-memos", "Turning camera voice memos into names", "1:43")],
        "voice memo audio wav speech transcribe spoken microphone",
      ],
      [
        "tagging",
        "Tag photos with Tagwise",
        [v("tagwise-tagging", "Tagging photos with Tagwise", "2:35")],
        "tagwise face recognition identify auto approve review confirm reject no tags match",
      ],
      [
        "getting-started",
        "Set your Tagwise settings and metadata template",
        [v("tagwise-settings", "Setting your Tagwise settings", "1:48")],
        "tagwise settings thresholds engine scope tuning metadata template default xmp",
      ],
      [
        "templates",
        "Build an IPTC template with tokens",
        [
          v("iptc-template", "Building an IPTC template", "1:44"),
          v("iptc-tokens", "Tokens and token sets", "1:02"),
          v("person-defaults", "Person defaults in the IPTC editor", "3:56"),
        ],
        "iptc xmp template tokens token sets fields caption headline keywords person defaults metadata editor",
      ],
      [
        "shotmark",
        "Fill fields from the camera with Shotmark",
        [v("shotmark", "Filling fields from the camera with Shotmark", "2:58")],
        "shotmark camera body serial model photographer credit copyright exif",
      ],
      [
        "find-replace",
        "Fix a wrong value across a folder",
        [v("find-replace", "Find & Replace for photo metadata", "1:20")],
        "find replace typo wrong value fix metadata folder batch",
      ],
    ],
  ],
  [
    "Edit photos",
    [
      [
        "cropping",
        "Crop and straighten",
        [v("crop-straighten", "Cropping and straightening a photo", "1:29")],
        "crop straighten rotate aspect ratio level horizon",
      ],
      [
        "editing",
        "Adjust tone and color",
        [v("tone-colour", "Adjusting tone and color", "1:36")],
        "exposure white balance tone curves contrast highlights shadows adjust edits",
      ],
    ],
  ],
  [
    "Send and deliver your photos",
    [
      [
        "ftp",
        "Send named files over FTP",
        [v("ftp-send", "Sending named files over FTP", "2:50")],
        "ftp ftps sftp server agency wire transmit destination send log",
      ],
      [
        "export",
        "Export, watermark and sharpen",
        [v("export", "Exporting, watermarking and sharpening", "1:28")],
        "export zip watermark sharpen resize jpeg derivative save as",
      ],
      [
        "cloud",
        "Send photos to Lumora Cloud",
        [v("send-to-cloud", "Sending photos to a Cloud gallery", "2:11")],
        "cloud gallery online share link account sign in web",
      ],
    ],
  ],
  [
    "Find photos later and keep them safe",
    [
      [
        "catalog",
        "Browse an unplugged drive with Catalog",
        [v("catalog", "Browsing an unplugged drive with Catalog", "1:11")],
        "catalog offline drive unplugged archive search previews",
      ],
      [
        "backup",
        "Back up and restore",
        [v("backup-restore", "Backing up and restoring your data", "2:11")],
        "backup restore database headshots drive automatic safe",
      ],
      [
        "disk-space",
        "Free disk space taken by previews",
        [v("disk-space", "Freeing disk space taken by previews", "1:02")],
        "disk space cache previews storage free clean",
      ],
    ],
  ],
  [
    "Caption on your phone with Pitchnote",
    [
      [
        "field",
        "Caption on your phone as the camera sends, with Pitchnote",
        [v("pitchnote", "Captioning on the sideline with Pitchnote", "2:17")],
        "pitchnote phone mobile companion sideline pair pairing qr code wifi network field",
      ],
    ],
  ],
];

export const GUIDES: Guide[] = GROUPED.flatMap(([group, rows]) =>
  rows.map(([id, label, videos, keywords]) => ({ id, group, label, videos, keywords })),
);

export const GROUPS: string[] = GROUPED.map(([group]) => group);

export const VIDEOS_PAGE = "videos";
export const VIDEOS_LABEL = "Video tutorials";

export function guideById(id: string): Guide | undefined {
  return GUIDES.find((g) => g.id === id);
}

// The guide a fragment names ("#ingest" or "ingest"), else the overview.
export function guideFromFragment(hash: string): string {
  const id = decodeURIComponent(hash.replace(/^#/, ""));
  return id === VIDEOS_PAGE || guideById(id) ? id : "overview";
}

export interface FirstGameStep {
  step: number;
  title: string;
  flow: string;
  guides: string[];
}

export const FIRST_GAME_STEPS: FirstGameStep[] = [
  { step: 1, title: "Set up your roster and template", flow: "once per season", guides: ["rosters", "templates"] },
  { step: 2, title: "Bring the game in and cull it", flow: "card or folder, then cull", guides: ["ingest", "blur-cull"] },
  // Tagwise names nobody until a job holds the photos and the team's people.
  { step: 3, title: "Make a Tagwise job", flow: "Browse → Tagwise → New job, then assign the team", guides: ["tagging"] },
  { step: 4, title: "Name the photos", flow: "pick one, or mix", guides: ["shortcodes", "photo-window", "tagging"] },
  { step: 5, title: "Check the names", flow: "approve, tag, clear No Tags", guides: ["tagging"] },
  { step: 6, title: "Send it", flow: "names are in the file", guides: ["ftp", "export"] },
  { step: 7, title: "Find it later", flow: "Search or Catalog", guides: ["catalog"] },
];

// The badge of a guide that belongs to first-game steps, e.g. "3, 4".
export function stepBadge(guideId: string): string | null {
  const steps = FIRST_GAME_STEPS.filter((s) => s.guides.includes(guideId)).map((s) => s.step);
  return steps.length ? steps.join(", ") : null;
}
