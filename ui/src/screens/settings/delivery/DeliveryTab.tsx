// The Delivery tab: the FTP destinations, then the send log.
import { DeliveryLogCard } from "./DeliveryLogCard";
import { FtpDestinationsCard } from "./FtpDestinationsCard";
import "./delivery.css";

export function DeliveryTab() {
  return (
    <>
      <FtpDestinationsCard />
      <DeliveryLogCard />
    </>
  );
}
