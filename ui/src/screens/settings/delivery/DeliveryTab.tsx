// The Delivery tab: the FTP destinations, the watermarks, then the send log.
import { DeliveryLogCard } from "./DeliveryLogCard";
import { FtpDestinationsCard } from "./FtpDestinationsCard";
import { WatermarksCard } from "./WatermarksCard";
import "./delivery.css";

export function DeliveryTab() {
  return (
    <>
      <FtpDestinationsCard />
      <WatermarksCard />
      <DeliveryLogCard />
    </>
  );
}
