// The Delivery tab: the FTP destinations, what paired phones receive of them,
// the watermarks, then the send log.
import { DeliveryLogCard } from "./DeliveryLogCard";
import { FtpDestinationsCard } from "./FtpDestinationsCard";
import { PairedPhonesCard } from "./PairedPhonesCard";
import { WatermarksCard } from "./WatermarksCard";
import "./delivery.css";

export function DeliveryTab() {
  return (
    <>
      <FtpDestinationsCard />
      <PairedPhonesCard />
      <WatermarksCard />
      <DeliveryLogCard />
    </>
  );
}
